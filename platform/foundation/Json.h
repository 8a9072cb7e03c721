// JSON reading and writing over Value, through nlohmann-json. Stateless and thread-safe.
//
// Reading: integers stay integers (int64), numbers with a fraction or an exponent become
// reals, integers beyond the int64 range become reals. Text must be UTF-8; invalid UTF-8,
// unpaired surrogate escapes, trailing garbage and nesting deeper than kMaxJsonDepth are
// errors ("NSCocoaErrorDomain", kPropertyListReadCorruptError).
//
// Writing: dictionaries are written with their keys sorted; reals always carry a fraction or
// an exponent ("1.0"), so a round trip keeps their type. Data and Date values, non-finite
// reals and strings that are not valid UTF-8 are refused with an error
// ("NSCocoaErrorDomain", kPropertyListWriteInvalidError), as the platform's writer refuses them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

inline constexpr size_t kMaxJsonDepth = 512;

struct JsonReadOptions {
  // Accept a top-level value that is not an array or a dictionary ("12", "\"text\"").
  bool allowFragments = false;
};

struct JsonWriteOptions {
  // Two-space indentation and "key" : value, as the platform's pretty printer writes.
  bool pretty = false;
  // Accept a top-level value that is not an array or a dictionary.
  bool allowFragments = false;
};

Result<Value> parseJson(std::string_view text, JsonReadOptions options = {});

Result<std::string> writeJson(const Value& value, JsonWriteOptions options = {});

// True when writeJson would succeed with these options.
bool isValidJsonObject(const Value& value, JsonWriteOptions options = {});

// Appends `text` as a JSON string, quotes included: quotes, backslashes and control
// characters escaped, every other byte as it is. For writers that build JSON by hand.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace kw
