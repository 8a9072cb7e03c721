/*
 * Re-encodes one text in two stages. First the input is turned into bytes by the input format,
 * then those bytes are written in the output format. The one padding flag applies both to base64
 * decoding and to base64 encoding.
 */
#include "tagmanager/functions/TAGEncode.h"

#include <optional>
#include <string>

#include "platform/foundation/Exception.h"
#include "tagmanager/support/TAGDuzStringEncoding.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// The text of an optional string property, or `fallback` when it is absent.
std::string stringProperty(const TAGPValue* value, std::string_view fallback) {
  // An absent property takes the fallback. A present one is converted even when it is empty, so an
  // empty "input_format" counts as unknown rather than "text".
  return value ? TAGTypes::text(TAGTypes::valueToString(value)) : std::string(fallback);
}

}  // namespace

kw::Result<TAGPValuePtr> TAGEncode::evaluate(const Arguments& arguments) {
  const std::string input = TAGTypes::text(TAGTypes::valueToString(argument(arguments, arg0Key())));
  // This is checked before the formats, so an empty input gives the default value with no error
  // line even when a format is unknown.
  if (input.empty()) return TAGTypes::defaultValue();
  const std::string inputFormat = stringProperty(argument(arguments, inputFormatKey()), "text");
  const std::string outputFormat = stringProperty(argument(arguments, outputFormatKey()), "base16");
  bool noPadding = false;
  if (const TAGPValue* value = argument(arguments, noPaddingKey())) {
    noPadding = TAGTypes::truth(TAGTypes::valueToBoolean(value));
  }

  kw::Data bytes;
  if (inputFormat == "text") {
    bytes.assign(input.begin(), input.end());
  } else if (inputFormat == "base16") {
    try {
      bytes = TAGBase16::decode(input);
    } catch (const kw::Exception&) {
      TAGLog::error("Encode: invalid input: " + input);
      return TAGTypes::defaultValue();
    }
  } else if (inputFormat == "base64") {
    // A failed base64 decode leaves zero bytes instead of failing, so the output encodes nothing.
    bytes = TAGBase64Encoder::decode(input, noPadding).value_or(kw::Data());
  } else if (inputFormat == "base64url") {
    bytes = TAGBase64Encoder::decodeWebSafe(input, noPadding).value_or(kw::Data());
  } else {
    TAGLog::error("Encode: unknown input format: " + inputFormat);
    return TAGTypes::defaultValue();
  }

  std::string output;
  if (outputFormat == "base16") {
    output = TAGBase16::encode(bytes);
  } else if (outputFormat == "base64") {
    output = TAGBase64Encoder::encode(bytes, noPadding);
  } else if (outputFormat == "base64url") {
    output = TAGBase64Encoder::encodeWebSafe(bytes, noPadding);
  } else {
    TAGLog::error("Encode: unknown output format: " + outputFormat);
    return TAGTypes::defaultValue();
  }
  return valueOf(kw::Value(std::move(output)));
}
