// Patterns and subjects of "_re" and "_reg" come from containers and the data layer: any
// pattern on any subject, with either case flag and any group, must answer (a runaway search
// stops at the matching limits) and give a boolean or a text.
//
// Input: a flag byte (bit 0 ignore case, the rest the group), then the pattern up to the
// first NUL, then the subject.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tagmanager/functions/TAGPredicate.h"
#include "tagmanager/functions/TAGRegexCache.h"
#include "tagmanager/functions/TAGRegexGroup.h"
#include "tagmanager/support/TAGLog.h"

namespace {

TAGPValuePtr text(std::string_view value) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(std::string(value))));
}

TAGPValuePtr number(int64_t value) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    TAGLog::setLogger(nullptr);  // invalid patterns and runaway searches are logged
    // Low limits keep each input quick; the outcome of a stop is what is tested.
    TAGRegexCache::setLimits({.timeLimit = 5, .stackLimit = 1 << 16});
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view subject =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  TAGFunctionCallImplementation::Arguments arguments{
      {"arg0", text(subject)},
      {"arg1", text(pattern)},
      {"ignore_case", text((flags & 1) ? "true" : "false")},
      {"group", number(static_cast<int64_t>(flags >> 1) - 8)},
  };
  TAGRegex regex;
  const TAGPValuePtr matched = regex.evaluate(arguments).valueOr(nullptr);
  if (!matched || matched->type() != TAGPValue::Boolean) __builtin_trap();
  TAGRegexGroup group;
  const TAGPValuePtr found = group.evaluate(arguments).valueOr(nullptr);
  if (!found || found->type() != TAGPValue::String) __builtin_trap();
  // A group that was found lies in a matching subject.
  if (!TAGTypes::isDefaultValue(found.get()) && !matched->boolean()) __builtin_trap();
  return 0;
}
