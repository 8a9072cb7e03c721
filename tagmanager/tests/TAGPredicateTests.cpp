// The predicate family, alone and inside a runtime's rules.
#include "tagmanager/functions/TAGPredicate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/runloop/Clock.h"
#include "tagmanager/functions/TAGRegexCache.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"

namespace {

using tagtest::boolean;
using tagtest::integer;
using tagtest::real;
using tagtest::str;

// Each test gets its own recording logger so its log lines can be checked; TearDown resets the log
// so the logger does not outlive the test.
class TAGPredicateTest : public ::testing::Test {
 protected:
  void SetUp() override { logger = tagtest::RecordingLogger::install(); }
  void TearDown() override { TAGLog::resetForTesting(); }

  // The truth of `predicate` on arg0, arg1 and `extra` properties.
  static bool holds(TAGPredicate& predicate, TAGPValuePtr arg0, TAGPValuePtr arg1,
                    tagtest::Properties extra = {}) {
    // Extra properties are laid down first, then arg0 and arg1 overwrite them; a null argument
    // leaves its key absent, which is how a missing argument is tested.
    TAGFunctionCallImplementation::Arguments properties = tagtest::arguments(extra);
    if (arg0) properties["arg0"] = std::move(arg0);
    if (arg1) properties["arg1"] = std::move(arg1);
    // Every predicate must yield a Boolean; the type is checked before the value is read.
    const TAGPValuePtr result = predicate.evaluate(properties).value();
    EXPECT_EQ(result->type(), TAGPValue::Boolean);
    return result->boolean();
  }

  std::shared_ptr<tagtest::RecordingLogger> logger;
};

TEST_F(TAGPredicateTest, StringPredicates) {
  TAGContains contains;
  TAGEndsWith endsWith;
  TAGEquals equals;
  TAGStartsWith startsWith;
  struct Case {
    const char* arg0;
    const char* arg1;
    bool cn, ew, eq, sw;
  };
  // cn, ew, eq and sw are the expected answers of contains, endsWith, equals and startsWith for
  // each pair.
  const Case cases[] = {
      {"checkout", "check", true, false, false, true},
      {"checkout", "out", true, true, false, false},
      {"checkout", "ko", true, false, false, false},
      {"checkout", "checkout", true, true, true, true},
      {"checkout", "", true, true, false, true},  // an empty arg1 is in everything
      {"", "", true, true, true, true},
      {"Checkout", "checkout", false, false, false, false},  // case-sensitive
      {"é", "\xC3", true, false, false, true},               // bytes of the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg0) + " / " + c.arg1);
    EXPECT_EQ(holds(contains, str(c.arg0), str(c.arg1)), c.cn);
    EXPECT_EQ(holds(endsWith, str(c.arg0), str(c.arg1)), c.ew);
    EXPECT_EQ(holds(equals, str(c.arg0), str(c.arg1)), c.eq);
    EXPECT_EQ(holds(startsWith, str(c.arg0), str(c.arg1)), c.sw);
  }
  // Numbers and booleans compare as their text.
  EXPECT_TRUE(holds(equals, integer(12), str("12")));
  EXPECT_TRUE(holds(equals, boolean(true), str("true")));
}

TEST_F(TAGPredicateTest, NumberPredicatesCompareExactly) {
  TAGGreaterEquals ge;
  TAGGreaterThan gt;
  TAGLessEquals le;
  TAGLessThan lt;
  struct Case {
    const char* name;
    TAGPValuePtr a, b;
    bool ge, gt, le, lt;
  };
  // Texts and integers compare by numeric value, not as text, so "10" is above "9.5"; a row of all
  // false means no comparison could be made.
  const Case cases[] = {
      {"integers", integer(3), integer(5), false, false, true, true},
      {"equal integers", integer(5), integer(5), true, false, true, false},
      {"texts of numbers", str("10"), str("9.5"), true, true, false, false},
      {"an integer and a real", integer(2), str("2.5"), false, false, true, true},
      {"a real just below", str("2.9999999"), integer(3), false, false, true, true},
      // 2^53 + 1 is no double: rounded first it would equal 2^53.
      {"beyond the doubles' integers", integer(9007199254740993), str("9007199254740992.0"), true,
       true, false, false},
      {"the largest integer and 2^63", integer(INT64_MAX), str("9223372036854775808.0"), false,
       false, true, true},
      {"the smallest integer and -2^63", integer(INT64_MIN), str("-9223372036854775808.0"), true,
       false, true, false},
      {"text that is no number", str("abc"), integer(1), false, false, false, false},
      {"no number either way", integer(1), str("1x"), false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds(ge, c.a, c.b), c.ge);
    EXPECT_EQ(holds(gt, c.a, c.b), c.gt);
    EXPECT_EQ(holds(le, c.a, c.b), c.le);
    EXPECT_EQ(holds(lt, c.a, c.b), c.lt);
  }
  // NaN compares as unordered rather than less, equal or greater.
  EXPECT_EQ(TAGNumberPredicate::compareNumbers(TAGMakeObject(kw::Value(1.0)),
                                               TAGMakeObject(kw::Value(std::nan("")))),
            std::partial_ordering::unordered);
}

TEST_F(TAGPredicateTest, DefaultValuesAndMissingArgumentsAreFalse) {
  TAGContains contains;
  TAGLessThan lt;
  EXPECT_TRUE(holds(contains, str("a"), str("")));
  // The extra property goes in beside arg0 and arg1, so a default value anywhere in the arguments
  // makes the answer false.
  EXPECT_FALSE(holds(contains, str("a"), str(""), {{"unrelated", TAGTypes::defaultValue()}}))
      << "a default value under any key";
  // A default value as arg0 gives false even with an empty arg1, which alone is contained in any
  // text.
  EXPECT_FALSE(holds(contains, TAGTypes::defaultValue(), str("")));
  EXPECT_TRUE(holds(contains, str(""), str(""))) << "an empty text that is no default value";
  // A missing argument gives false rather than an error.
  EXPECT_FALSE(holds(contains, str("a"), nullptr));
  EXPECT_FALSE(holds(lt, nullptr, integer(1)));
}

TEST_F(TAGPredicateTest, RegularExpressions) {
  TAGRegex regex;
  struct Case {
    const char* name;
    std::string subject;
    const char* pattern;
    bool ignoreCase;
    bool matches;
  };
  // Patterns search anywhere in the subject unless anchored; ignore_case travels as an extra
  // property.
  const Case cases[] = {
      {"anywhere in the subject", "/shop/cart/42", "cart/\\d+", false, true},
      {"not anchored unless asked", "/shop/cart/42", "^cart", false, false},
      {"an empty pattern", "anything", "", false, true},
      {"case kept", "CART", "cart", false, false},
      {"case folded", "CART", "cart", true, true},
      {"a look-behind", "id=7 ref=9", "(?<=ref=)\\d", false, true},
      {"nested quantifiers", "abababc", "^(?:(?:ab)+)+c$", false, true},
      {"a pattern that does not compile", "x", "[x", false, false},
      {"(a+)+$ on 50,000 a and b", std::string(50000, 'a') + "b", "(a+)+$", false, false},
  };
  // LineReader gives only the lines logged since its last read, so each case sees just its own.
  tagtest::LineReader lines(logger);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        holds(regex, str(c.subject), str(c.pattern), {{"ignore_case", boolean(c.ignoreCase)}}),
        c.matches);
    // Only the 50,001-character subject should hit the matching limit; a pattern that does not
    // compile gives false with no log line.
    const bool runaway = c.subject.size() > 1000;
    EXPECT_EQ(lines.newLines(),
              runaway ? std::vector<std::string>{"E Regular expression of _re stopped at its "
                                                 "matching limit"}
                      : std::vector<std::string>{})
        << "only a runaway search is logged";
  }
}

// Inside a runtime: conditions choose the tag, "_t" and "_e" are evaluated anew each time.
TEST_F(TAGPredicateTest, RulesOfARuntimeUseTheBuiltInFamilies) {
  // The clock starts at 1000 seconds and "_t" reads it in milliseconds: 1000000 here, 1002000
  // after two seconds.
  kw::ScopedManualClock clock(kw::Date{1000.0});
  auto tag = tagtest::RecordingFunction::tag("_tag");
  using tagtest::call;
  using tagtest::ref;
  // The rule fires only when both hold: the event starts with "check" and the time is at least
  // 1000000.
  const TAGExpandedRulePtr onCheckout =
      tagtest::ruleFiring({call("_re", "", {{"arg0", ref("event")}, {"arg1", str("^check")}}),
                           call("_ge", "", {{"arg0", ref("time")}, {"arg1", integer(1000000)}})},
                          {call("_tag", "", {{"name", ref("event")}, {"at", ref("time")}})});
  auto runtime = TAGRuntime::runtimeWithResource(
      tagtest::resourceWith({onCheckout}, {call("_e", "event"), call("_t", "time")}, "v7"),
      TAGDataLayer::init(), nullptr, nullptr);
  runtime->addTrackingTag(tag);
  EXPECT_EQ(tagtest::textOf(runtime->evaluateMacroReference("event")->value()), "<default>")
      << "outside of an event";
  runtime->evaluateTags("checkout");
  clock.advanceSeconds(2);
  runtime->evaluateTags("checkout");
  // "browse" fails the _re condition, so only the two checkout evaluations fire the tag.
  runtime->evaluateTags("browse");
  EXPECT_EQ(tag->texts("name"), (std::vector<std::string>{"checkout", "checkout"}));
  EXPECT_EQ(tag->texts("at"), (std::vector<std::string>{"1000000", "1002000"}))
      << "the time is not served from a cache";
}

}  // namespace
