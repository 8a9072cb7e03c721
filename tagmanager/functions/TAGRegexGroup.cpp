/*
 * Evaluates "_reg" in several steps. It reads the subject and the pattern, then the optional case
 * flag and group index, and checks the group. It then compiles the pattern through the shared
 * cache and returns the group's text from the first match, or else the default value.
 */
#include "tagmanager/functions/TAGRegexGroup.h"

#include <cmath>
#include <limits>
#include <string>

#include "tagmanager/functions/TAGRegexCache.h"
#include "tagmanager/support/TAGLog.h"

kw::Result<TAGPValuePtr> TAGRegexGroup::evaluate(const Arguments& arguments) {
  const TAGPValue* subjectValue = argument(arguments, toMatchKey());
  const TAGPValue* patternValue = argument(arguments, regexKey());
  if (!subjectValue || !patternValue || isDefaultValue(subjectValue) ||
      isDefaultValue(patternValue)) {
    return TAGTypes::defaultValue();
  }
  bool ignoreCase = false;
  if (const TAGPValue* value = argument(arguments, ignoreCaseKey())) {
    ignoreCase = TAGTypes::truth(TAGTypes::valueToBoolean(value));
  }
  double group = 1;
  if (const TAGPValue* value = argument(arguments, groupKey())) {
    const TAGObject number = TAGTypes::valueToNumber(value);
    // Group text that does not convert to a number, such as "abc", is refused with an error line,
    // unlike a negative group, which is refused silently.
    if (number == TAGTypes::defaultNumber()) {
      TAGLog::error("Invalid group number: " + TAGTypes::text(TAGTypes::valueToString(value)));
      return TAGTypes::defaultValue();
    }
    // Fractions are truncated toward zero: 2.9 becomes group 2, and -0.5 becomes -0, which passes
    // the range check as group 0.
    group = std::trunc(TAGTypes::getDouble(number));
  }
  // A group beyond the int range names no group of any pattern.
  if (!(group >= 0) || group > std::numeric_limits<int32_t>::max()) {
    // A NaN group also reaches this line, because the negated comparison is true for it.
    return TAGTypes::defaultValue();
  }

  const std::string pattern = TAGTypes::text(TAGTypes::valueToString(patternValue));
  const std::shared_ptr<const kw::Regex> regex = TAGRegexCache::compiled(pattern, ignoreCase);
  if (!regex) {
    TAGLog::error("Invalid regex pattern: " + pattern);
    return TAGTypes::defaultValue();
  }
  const std::string subject = TAGTypes::text(TAGTypes::valueToString(subjectValue));
  kw::RegexSearch search =
      TAGRegexCache::search(functionId(), *regex, subject, static_cast<int32_t>(group));
  // A search stopped at its limit also ends here, since search() returns an empty result for it.
  if (!search.groupText) return TAGTypes::defaultValue();
  return valueOf(kw::Value(std::move(*search.groupText)));
}
