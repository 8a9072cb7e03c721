/*
 * Applies the escapings a macro reference carries to a value and its static flag. applyEscapings
 * runs applyEscaping on each escaping, passing along the running result. applyEscaping checks that
 * the value is a String with its text present and sends EscapeUri to escapeUri. escapeUri
 * percent-encodes the text and turns it back into a typed value through TAGTypes::objectToValue,
 * keeping the static flag.
 */
#include "tagmanager/resource/TAGValueEscapeUtil.h"

#include "platform/foundation/Format.h"
#include "platform/text/PercentEncoding.h"
#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/support/TAGLog.h"

TAGPValueAndStatic TAGValueEscapeUtil::applyEscapings(std::span<const int32_t> escapings,
                                                      const TAGPValueAndStatic& value) {
  TAGPValueAndStatic result = value;
  // Each escaping sees the previous one's output, so two EscapeUri entries encode twice: "a b"
  // becomes "a%20b", then "a%2520b".
  for (int32_t escaping : escapings) result = applyEscaping(escaping, result);
  return result;
}

TAGPValueAndStatic TAGValueEscapeUtil::applyEscaping(int32_t escaping,
                                                     const TAGPValueAndStatic& value) {
  const std::shared_ptr<const TAGPValue> typed = value.value();
  // A null value, or one that is not a String with its text set, passes through unchanged, so
  // numbers and lists are never escaped.
  if (!typed || !isValidStringType(*typed)) {
    TAGLog::error("Escaping can only be applied to strings.");
    return value;
  }
  if (escaping == TAGPValue::EscapeUri) return escapeUri(value);
  // Every escaping other than EscapeUri logs its number and leaves the value as it was.
  TAGLog::error(kw::format("Unsupported Value Escaping: %ld", int64_t{escaping}));
  return value;
}

TAGPValueAndStatic TAGValueEscapeUtil::escapeUri(const TAGPValueAndStatic& value) {
  const std::shared_ptr<const TAGPValue> typed = value.value();
  TAGObject encoded = TAGMakeObject(urlEncode(typed ? typed->string() : std::string_view()));
  // The encoded object is freshly made, never defaultString() itself, so an empty encoded text
  // still gives a plain String value rather than defaultValue().
  return TAGPValueAndStatic(TAGTypes::objectToValue(encoded), value.isStatic());
}

std::string TAGValueEscapeUtil::urlEncode(std::string_view text) {
  // The unreserved set keeps exactly the letters, digits and "-._~".
  return kw::percentEncode(text, kw::PercentEncodeSet::Unreserved);
}

std::optional<std::string> TAGValueEscapeUtil::urlDecode(std::string_view text) {
  return kw::percentDecode(text);
}

bool TAGValueEscapeUtil::isValidStringType(const TAGPValue& value) {
  return value.has_type() && value.type() == TAGPValue::String && value.has_string();
}
