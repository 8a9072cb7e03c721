// The platform's keyed archives of plain values: a binary property list holding "$archiver",
// "$version", "$top" (the root under "root") and the flat "$objects" table, in which
// containers and dates are objects naming their class and referring to their members by UID
// ({"CF$UID": n} as the property-list reader gives them).
//
// Only plain values travel: strings, numbers, booleans, data, dates, arrays and dictionaries
// with string keys (null as the "$null" object). Unarchiving takes outside input: references
// out of range, cycles, classes other than the plain ones, non-string keys and nesting deeper
// than kMaxKeyedArchiveDepth, and archives that expand to more than a million values, are
// errors, never crashes or endless walks.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

inline constexpr size_t kMaxKeyedArchiveDepth = 128;

Result<Data> archivedDataWithRootObject(const Value& root);
Result<Value> unarchiveObjectWithData(const Data& data);

}  // namespace kw
