// The hash of a typed value (TAGPValue), agreeing with message equality so that values can
// key dictionaries, sets and caches: equal values hash equal. Escapings, tag references,
// extensions and unknown fields do not enter the hash.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tagmanager/proto/tagmanager.pb.h"

// The hash of a text: 64-bit FNV-1a over its UTF-8 bytes (offset basis 14695981039346656037,
// prime 1099511628211). Fixed, so hashes are the same in every run and on every machine.
uint64_t TAGStringHash(std::string_view text);

// h starts at 1; by type, each member adds in order as h = 31 * h + (hash of the member):
// String, MacroReference and FunctionId their text, Integer its number, Boolean 1 or 0, List
// each item, Map each key and then each map value, Template each token; TagReference and
// unknown types add nothing. Finally h = 31 * h + (1 when containsReferences, else 0).
// Arithmetic wraps on uint64_t.
uint64_t TAGPValueHash(const TAGPValue& value);

template <>
struct std::hash<TAGPValue> {
  size_t operator()(const TAGPValue& value) const { return TAGPValueHash(value); }
};
