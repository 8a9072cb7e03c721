// TAGValueEscapeUtil: applies the escapings a macro reference carries to the text the macro
// evaluated to, and the URL percent-encoding and decoding other functions use. Only
// EscapeUri has an effect; every other escaping, and any escaping of a value that is not a
// string, is logged and leaves the value as it was. The static flag passes through.
//
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <google/protobuf/repeated_field.h>

#include "tagmanager/runtime/TAGObjectAndStatic.h"

class TAGValueEscapeUtil {
 public:
  TAGValueEscapeUtil() = delete;

  // Applies each escaping (numbers of TAGPValue::Escaping) in order, each to the result of
  // the one before; the input itself for an empty list.
  static TAGPValueAndStatic applyEscapings(std::span<const int32_t> escapings,
                                           const TAGPValueAndStatic& value);
  static TAGPValueAndStatic applyEscapings(const google::protobuf::RepeatedField<int>& escapings,
                                           const TAGPValueAndStatic& value) {
    return applyEscapings(std::span<const int32_t>(escapings.data(), escapings.size()), value);
  }
  static TAGPValueAndStatic applyEscaping(int32_t escaping, const TAGPValueAndStatic& value);
  // A new String value of urlEncode() of the text, with the same static flag.
  static TAGPValueAndStatic escapeUri(const TAGPValueAndStatic& value);

  // The UTF-8 text with everything but the ASCII letters, digits and "-._~" as "%" and two
  // upper-case hexadecimal digits per byte; a blank becomes "%20".
  static std::string urlEncode(std::string_view text);
  // The text with every "%" and two hexadecimal digits replaced by the byte they name;
  // nullopt when a "%" is not followed by two hexadecimal digits or the result is not UTF-8.
  static std::optional<std::string> urlDecode(std::string_view text);

  // True when the value's type is present and String and its text is present.
  static bool isValidStringType(const TAGPValue& value);
};
