/*
 * Evaluates rule-condition predicates in layers. TAGPredicate::evaluate() rejects default values
 * and missing arguments. The string or number layer converts both arguments and rejects failed
 * conversions. Each leaf then decides on two texts or on a three-way ordering. An integer is
 * compared with a double exactly, without rounding it to a double.
 */
#include "tagmanager/functions/TAGPredicate.h"

#include <cmath>
#include <cstdint>

#include "tagmanager/functions/TAGRegexCache.h"
#include "tagmanager/support/TAGBoolean.h"

kw::Result<TAGPValuePtr> TAGPredicate::evaluate(const Arguments& arguments) {
  bool result = false;
  bool anyDefault = false;
  // Every property is checked, not only arg0 and arg1, so a default "ignore_case" also makes the
  // result false.
  for (const auto& [key, value] : arguments) anyDefault = anyDefault || isDefaultValue(value.get());
  const TAGPValue* arg0 = argument(arguments, arg0Key());
  const TAGPValue* arg1 = argument(arguments, arg1Key());
  if (!anyDefault && arg0 && arg1) result = evaluateNoDefaultValues(*arg0, *arg1, arguments);
  return valueOf(TAGBoolean::booleanWithBool(result).toValue());
}

bool TAGStringPredicate::evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                                                 const Arguments& parameters) {
  const TAGObject a = TAGTypes::valueToString(&arg0);
  const TAGObject b = TAGTypes::valueToString(&arg1);
  if (TAGTypes::isDefaultString(a) || TAGTypes::isDefaultString(b)) return false;
  return evaluateWithArg0(TAGTypes::text(a), TAGTypes::text(b), parameters);
}

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

std::partial_ordering compareIntegerWithReal(int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // Doubles at or above 2^63 exceed every int64, and those below -2^63 lie under every int64. The
  // cast below is defined only between these limits.
  if (d >= kTwoTo63) return std::partial_ordering::less;
  if (d < -kTwoTo63) return std::partial_ordering::greater;
  // d is within the int64 range: compare whole parts exactly, then the fraction.
  const double whole = std::trunc(d);
  const int64_t wholeInteger = static_cast<int64_t>(whole);
  if (i != wholeInteger) return i <=> wholeInteger;
  // With equal whole parts the fraction decides. For i = 5 and d = 5.25 the result is less. For i
  // = -5 and d = -5.25 the fraction is -0.25, so the result is greater.
  return 0.0 <=> (d - whole);
}

}  // namespace

std::partial_ordering TAGNumberPredicate::compareNumbers(const TAGObject& a, const TAGObject& b) {
  const bool aInteger = TAGTypes::isInt64ableNumber(a);
  const bool bInteger = TAGTypes::isInt64ableNumber(b);
  if (aInteger && bInteger) return TAGTypes::getInt64(a) <=> TAGTypes::getInt64(b);
  if (aInteger) return compareIntegerWithReal(TAGTypes::getInt64(a), TAGTypes::getDouble(b));
  if (bInteger) {
    const std::partial_ordering reversed =
        compareIntegerWithReal(TAGTypes::getInt64(b), TAGTypes::getDouble(a));
    // The helper compared b with a. Applying `0 <=>` reverses the ordering, turning less into
    // greater, and unordered stays unordered.
    return 0 <=> reversed;
  }
  // Two reals compare as doubles. A NaN on either side gives unordered, which every leaf rejects.
  return TAGTypes::getDouble(a) <=> TAGTypes::getDouble(b);
}

bool TAGNumberPredicate::evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                                                 const Arguments&) {
  const TAGObject a = TAGTypes::valueToNumber(&arg0);
  const TAGObject b = TAGTypes::valueToNumber(&arg1);
  if (a == TAGTypes::defaultNumber() || b == TAGTypes::defaultNumber()) return false;
  return evaluateWithArg0(compareNumbers(a, b));
}

bool TAGContains::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                   const Arguments&) {
  return arg1.empty() || arg0.find(arg1) != std::string::npos;
}

bool TAGEndsWith::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                   const Arguments&) {
  return arg1.empty() || arg0.ends_with(arg1);
}

bool TAGEquals::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                 const Arguments&) {
  return arg0 == arg1;
}

bool TAGStartsWith::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                     const Arguments&) {
  return arg1.empty() || arg0.starts_with(arg1);
}

// "not less" and "not greater" are false for unordered numbers as well: a NaN satisfies no
// comparison.
bool TAGGreaterEquals::evaluateWithArg0(std::partial_ordering comparison) {
  return comparison == std::partial_ordering::greater ||
         comparison == std::partial_ordering::equivalent;
}

bool TAGGreaterThan::evaluateWithArg0(std::partial_ordering comparison) {
  return comparison == std::partial_ordering::greater;
}

bool TAGLessEquals::evaluateWithArg0(std::partial_ordering comparison) {
  return comparison == std::partial_ordering::less ||
         comparison == std::partial_ordering::equivalent;
}

bool TAGLessThan::evaluateWithArg0(std::partial_ordering comparison) {
  return comparison == std::partial_ordering::less;
}

bool TAGRegex::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                const Arguments& parameters) {
  bool ignoreCase = false;
  if (const TAGPValue* value = argument(parameters, ignoreCaseKey())) {
    ignoreCase = TAGTypes::truth(TAGTypes::valueToBoolean(value));
  }
  // An empty pattern is true without compiling anything. A pattern that does not compile makes the
  // result false.
  if (arg1.empty()) return true;
  const std::shared_ptr<const kw::Regex> regex = TAGRegexCache::compiled(arg1, ignoreCase);
  if (!regex) return false;
  // Only a Match outcome counts; any other outcome, including a search stopped by its limits,
  // gives false.
  return TAGRegexCache::search(functionId(), *regex, arg0, -1).outcome == kw::RegexOutcome::Match;
}
