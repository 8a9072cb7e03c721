/*
 * Tests the TAGTypes conversions between plain objects (a kw::Value wrapped as a TAGObject),
 * TAGPValue messages and text, and checks both the results and the error lines that get logged.
 * Each test runs in a fixture that resets TAGLog and captures its output. takeErrors hands back
 * the lines logged since its last call and starts a fresh capture, so a test can check the errors
 * of each case on its own. Defaults are shared objects that are compared by identity: a failed
 * conversion returns the matching default, while a real 0 or empty text from data always gives a
 * new object. Small builders make the TAGPValue inputs for the tests that start from values.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using kw::Value;
using kw::testing::LogCapture;

// These feed the cases where NaN and infinite inputs are printed, converted or saturated.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class TAGTypesTest : public ::testing::Test {
 protected:
  // Resets the log before each test, so logger state left by an earlier test cannot change which
  // lines are captured.
  void SetUp() override { TAGLog::resetForTesting(); }

  // The error lines logged since the last call, without the logger's prefix.
  std::vector<std::string> takeErrors() {
    std::vector<std::string> errors;
    for (const std::string& message : capture_->messages()) {
      // Cuts the length of the fixed prefix from the front of each message, so the expected lines
      // in the tests can be written without it.
      errors.push_back(message.substr(std::string("DidaziVovEdureva error: ").size()));
    }
    capture_.reset();  // the capture's sink goes before the next one takes its place
    capture_ = std::make_unique<LogCapture>();
    return errors;
  }

 private:
  // Capturing starts when the fixture is built, so lines logged by a test's very first call are
  // already seen.
  std::unique_ptr<LogCapture> capture_ = std::make_unique<LogCapture>();
};

// Wraps a plain Value in the TAGObject form that the TAGTypes conversions take.
TAGObject object(Value value) {
  return TAGMakeObject(std::move(value));
}

TAGPValue stringValue(const std::string& text) {
  TAGPValue value;
  value.set_type(TAGPValue::String);
  value.set_string(text);
  return value;
}

TAGPValue integerValue(int64_t number) {
  TAGPValue value;
  value.set_type(TAGPValue::Integer);
  value.set_integer(number);
  return value;
}

// Sets only the type and leaves every other field unset, which gives, for example, an empty List
// or an empty Template.
TAGPValue typed(TAGPValue::Type type) {
  TAGPValue value;
  value.set_type(type);
  return value;
}

TEST_F(TAGTypesTest, DefaultsAreDistinctSharedObjects) {
  // All three numeric defaults hold integer 0, yet they are distinct objects, so a caller can tell
  // by identity which conversion fell back.
  const TAGObject zeros[] = {TAGTypes::defaultInt64(), TAGTypes::defaultDouble(),
                             TAGTypes::defaultNumber()};
  for (const TAGObject& zero : zeros) {
    EXPECT_EQ(*zero, Value(int64_t{0}));
    EXPECT_EQ(TAGTypes::getInt64(zero), 0);
    EXPECT_EQ(TAGTypes::objectToString(zero)->stringValue(), "0");
  }
  EXPECT_NE(zeros[0], zeros[1]);
  EXPECT_NE(zeros[1], zeros[2]);
  EXPECT_NE(zeros[0], zeros[2]);
  // Each call to distinctZero makes a new object, while defaultInt64 returns the same one every
  // time.
  EXPECT_NE(TAGDistinctZero::distinctZero(), TAGDistinctZero::distinctZero());
  EXPECT_EQ(TAGTypes::defaultInt64(), TAGTypes::defaultInt64());
  EXPECT_EQ(TAGTypes::defaultObject(), nullptr);
  EXPECT_EQ(*TAGTypes::defaultString(), Value(""));
  EXPECT_EQ(*TAGTypes::defaultBoolean(), Value(false));
  EXPECT_EQ(*TAGTypes::defaultList(), Value(kw::Array{}));
  EXPECT_EQ(*TAGTypes::defaultMap(), Value(kw::Dictionary{}));
  // The default value is an empty String message, and every call returns the same shared pointer.
  EXPECT_EQ(TAGTypes::defaultValue()->type(), TAGPValue::String);
  EXPECT_EQ(TAGTypes::defaultValue()->string(), "");
  EXPECT_EQ(TAGTypes::defaultValue(), TAGTypes::defaultValue());
  // A real 0 or "" from data is never a default.
  EXPECT_NE(TAGTypes::parseNumber("0"), TAGTypes::defaultNumber());
  // Converting a real 0 gives an equal but separate object, never the default.
  EXPECT_NE(TAGTypes::objectToInt64(object(Value(0))), TAGTypes::defaultInt64());
  EXPECT_NE(TAGTypes::objectToString(object(Value(""))), TAGTypes::defaultString());
  EXPECT_TRUE(takeErrors().empty());
}

// The default value's mark travels with every copy of it, through the conversions both ways;
// an empty text from data carries none.
TEST_F(TAGTypesTest, CopiesOfTheDefaultValueAreTheDefault) {
  // Dereferencing copies the message. isDefaultValue still recognises the copy, so the mark is
  // carried in the message's content and not in the pointer.
  const TAGPValue copy = *TAGTypes::defaultValue();
  TAGPValue token;
  *token.add_template_token() = copy;  // as the runtime builds a template
  // An empty text from data converts to a String value that looks just like the default but has no
  // mark.
  const TAGPValuePtr fromData = TAGTypes::objectToValue(object(Value("")));
  EXPECT_TRUE(TAGTypes::isDefaultValue(&copy));
  EXPECT_TRUE(TAGTypes::isDefaultValue(&token.template_token(0)));
  EXPECT_FALSE(TAGTypes::isDefaultValue(fromData.get()));
  EXPECT_FALSE(TAGTypes::isDefaultValue(nullptr));
  // valueToObject maps any marked copy back to the single shared defaultString.
  EXPECT_EQ(TAGTypes::valueToObject(&copy), TAGTypes::defaultString());
  EXPECT_NE(TAGTypes::valueToObject(fromData.get()), TAGTypes::defaultString());
  // The round trip closes: objectToValue of defaultString returns the very same defaultValue
  // pointer.
  EXPECT_EQ(TAGTypes::objectToValue(TAGTypes::defaultString()), TAGTypes::defaultValue());
  // A template holding a copy of the default is nil; one holding an empty text is not.
  const TAGPValuePtr holdingCopy = TAGTypes::templateToValue(
      {TAGTypes::objectToValue(object(Value("x"))), std::make_shared<const TAGPValue>(copy)});
  // This is the same template, but with an unmarked empty text as its second token, so it converts
  // to "x".
  const TAGPValuePtr holdingData =
      TAGTypes::templateToValue({TAGTypes::objectToValue(object(Value("x"))), fromData});
  // One marked token makes the whole template convert to nil, and valueToString then falls back to
  // defaultString.
  EXPECT_EQ(TAGTypes::valueToObject(holdingCopy.get()), nullptr);
  EXPECT_EQ(TAGTypes::valueToString(holdingCopy.get()), TAGTypes::defaultString());
  EXPECT_EQ(*TAGTypes::valueToString(holdingData.get()), Value("x"));
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(TAGTypesTest, ObjectToStringPrintsEveryKind) {
  EXPECT_EQ(TAGTypes::objectToString(nullptr), TAGTypes::defaultString());
  const TAGObject text = object(Value("as is"));
  // An object that is already text is returned as the same pointer, not as a copy.
  EXPECT_EQ(TAGTypes::objectToString(text), text);
  struct Case {
    Value object;
    std::string text;
  };
  // Whole doubles print without a fraction (3.0 prints as "3"), lists print as [a, b], maps as
  // {k=v}, data as hex digits in angle brackets, and null as "<null>".
  const Case cases[] = {
      {Value(kw::Array{}), "[]"},
      {Value(kw::Dictionary{}), "{}"},
      {Value(kw::Array{Value(1), Value("a"), Value(true), Value(2.5), Value(kw::Array{}),
                       Value(kw::dict({{"k", 3.0}}))}),
       "[1, a, true, 2.5, [], {k=3}]"},
      {Value(kw::dict({{"a", Value(kw::Array{Value(1), Value(2)})}, {"b", false}})),
       "{a=[1, 2], b=false}"},
      {Value(3.0), "3"},
      {Value(-0.5), "-0.5"},
      {Value(0.1), "0.1"},
      {Value(1e300), "1e+300"},
      {Value(INT64_MIN), "-9223372036854775808"},
      {Value(false), "false"},
      {Value(kw::Data{1, 2}), "<0102>"},
      {Value(), "<null>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAGTypes::text(TAGTypes::objectToString(object(c.object))), c.text);
  }
  EXPECT_TRUE(takeErrors().empty());
}

// Doubles print in a form that numberWithString reads back to the same double.
TEST_F(TAGTypesTest, DoubleTextReadsBackToTheSameDouble) {
  // The samples include a subnormal (5e-324), -0.0, a value that needs many digits (1.0/3), and
  // the literal 9007199254740993.0, which rounds to the double 2^53.
  const double samples[] = {3.0,     2.5,  0.1,           1.0 / 3, -1e-300, 5e-324,
                            1.7e308, 1e21, 123456789.125, -0.0,    4.35,    9007199254740993.0};
  for (double d : samples) {
    const TAGObject text = TAGTypes::objectToString(object(Value(d)));
    const TAGObject back = TAGTypes::objectToDouble(text);
    // The comparison is exact, so the printed text must read back to the same bits, except that
    // -0.0 == 0.0 holds and the sign is therefore not checked here.
    EXPECT_EQ(TAGTypes::getDouble(back), d) << TAGTypes::text(text);
  }
}

// Results of objectToInt64: a number, or a default compared by identity; with the error lines.
struct Int64Case {
  Value input;
  // Holds either the exact integer the result must have or the default object whose identity the
  // result must match.
  std::variant<int64_t, TAGObject> expected;
  std::vector<std::string> errors;
};

TEST_F(TAGTypesTest, ObjectToInt64) {
  const TAGObject fallback = TAGTypes::defaultInt64();
  // Leading whitespace is skipped, but trailing whitespace is refused. Fractions truncate toward
  // zero (-2.9 gives -2). Text, doubles and infinities beyond the 64-bit range saturate, and
  // 9223372036854775808.0 (2^63) already gives INT64_MAX. NaN, booleans and empty text fall back
  // with one error line each.
  const Int64Case cases[] = {
      {Value("42abc"), fallback, {"Failed to convert 42abc to a number."}},
      {Value(" 42"), int64_t{42}, {}},
      {Value("\n\t42"), int64_t{42}, {}},
      {Value("42 "), fallback, {"Failed to convert 42  to a number."}},
      {Value("+7"), int64_t{7}, {}},
      {Value("-0"), int64_t{0}, {}},
      {Value(2.9), int64_t{2}, {}},
      {Value(-2.9), int64_t{-2}, {}},
      {Value("2.9"), int64_t{2}, {}},
      {Value("1e3"), int64_t{1000}, {}},
      {Value(7), int64_t{7}, {}},
      {Value("9223372036854775807"), INT64_MAX, {}},
      {Value("-9223372036854775808"), INT64_MIN, {}},
      // Beyond the 64-bit range: saturated, never undefined.
      {Value("99999999999999999999"), INT64_MAX, {}},
      {Value("-99999999999999999999"), INT64_MIN, {}},
      {Value(1e300), INT64_MAX, {}},
      {Value(-1e300), INT64_MIN, {}},
      {Value(kInfinity), INT64_MAX, {}},
      {Value(-kInfinity), INT64_MIN, {}},
      {Value(9223372036854775808.0), INT64_MAX, {}},
      {Value("1e999"), INT64_MAX, {}},
      {Value("-1e999"), INT64_MIN, {}},
      {Value(kNaN), fallback, {"Failed to convert nan to a number."}},
      // Booleans are never numbers.
      {Value(true), fallback, {"Failed to convert true to a number."}},
      {Value(""), fallback, {"Failed to convert  to a number."}},
  };
  for (const Int64Case& c : cases) {
    SCOPED_TRACE(c.input.description());
    const TAGObject result = TAGTypes::objectToInt64(object(c.input));
    if (const auto* number = std::get_if<int64_t>(&c.expected)) {
      ASSERT_TRUE(result->isInteger());
      EXPECT_EQ(*result->asInteger(), *number);
      // A successful result must be a fresh object, even when its value is 0.
      EXPECT_NE(result, TAGTypes::defaultInt64());
    } else {
      EXPECT_EQ(result, std::get<TAGObject>(c.expected));
    }
    // Taking the errors per case checks each case's lines on their own and restarts the capture
    // for the next case.
    EXPECT_EQ(takeErrors(), c.errors);
  }
  EXPECT_EQ(TAGTypes::objectToInt64(nullptr), TAGTypes::defaultInt64());
  EXPECT_EQ(TAGTypes::parseInt64("x"), TAGTypes::defaultInt64());  // not defaultNumber
}

// numberWithString reads its own grammar only; what C++ parsers also take is refused.
TEST_F(TAGTypesTest, NumberWithStringGrammar) {
  struct Case {
    const char* text;
    std::optional<Value> number;
  };
  // The accepted grammar is optional leading ASCII whitespace, an optional sign, digits with at
  // most one dot on either side of them, and an optional exponent with at least one digit. Text
  // without a dot or exponent reads as an integer. Other text reads as a double, so "42.0" gives
  // Value(42.0). An exponent that is too large gives infinity, and one that is too small gives 0.
  const Case cases[] = {
      {"42", Value(42)},
      {"-42", Value(-42)},
      {"+42", Value(42)},
      {"007", Value(7)},
      {" \t\r\n42", Value(42)},
      {"42.0", Value(42.0)},
      {"1e3", Value(1000.0)},
      {"1E+3", Value(1000.0)},
      {"-.5e-1", Value(-0.05)},
      {".5", Value(0.5)},
      {"5.", Value(5.0)},
      {"1e-999", Value(0.0)},
      {"1e999", Value(kInfinity)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"42 ", std::nullopt},
      {"4 2", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"1e+", std::nullopt},
      {"--1", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"infinity", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"0x10", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
      {"1_000", std::nullopt},
      {"\xC2\xA0"
       "1",
       std::nullopt},
      {"１", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TAGObject number = TAGTypes::numberWithString(c.text);
    // The assertion ends the case when only one side is null, so the dereference below runs only
    // when both exist.
    ASSERT_EQ(number != nullptr, c.number.has_value());
    if (number) {
      EXPECT_EQ(*number, *c.number);
    }
  }
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(TAGTypesTest, ObjectToDoubleNumberAndBoolean) {
  EXPECT_EQ(*TAGTypes::objectToDouble(object(Value("1e3"))), Value(1000.0));
  EXPECT_EQ(*TAGTypes::objectToDouble(object(Value(5))), Value(5.0));
  EXPECT_EQ(*TAGTypes::objectToDouble(object(Value(2.5))), Value(2.5));
  // Text that is not a number falls back to defaultDouble and logs one line.
  EXPECT_EQ(TAGTypes::objectToDouble(object(Value("abc"))), TAGTypes::defaultDouble());
  EXPECT_EQ(takeErrors(), std::vector<std::string>{"Failed to convert abc to a number."});

  const TAGObject number = object(Value(12));
  // An object that is already a number comes back as the same object, and numeric text is parsed,
  // so "12" gives integer 12.
  EXPECT_EQ(TAGTypes::objectToNumber(number), number);
  EXPECT_EQ(*TAGTypes::objectToNumber(object(Value("12"))), Value(12));
  EXPECT_EQ(TAGTypes::objectToNumber(object(Value(true))), TAGTypes::defaultNumber());
  EXPECT_EQ(takeErrors(), std::vector<std::string>{"Failed to convert true to a number."});

  const TAGObject boolean = object(Value(true));
  EXPECT_EQ(TAGTypes::objectToBoolean(boolean), boolean);
  // Boolean text is matched without regard to case, while other words and numbers such as 1 are
  // refused.
  EXPECT_EQ(*TAGTypes::objectToBoolean(object(Value("TRUE"))), Value(true));
  EXPECT_EQ(*TAGTypes::objectToBoolean(object(Value("false"))), Value(false));
  EXPECT_EQ(TAGTypes::objectToBoolean(object(Value("yes"))), TAGTypes::defaultBoolean());
  EXPECT_EQ(TAGTypes::objectToBoolean(object(Value(1))), TAGTypes::defaultBoolean());
  EXPECT_EQ(takeErrors(), (std::vector<std::string>{"Failed to parse an invalid boolean: yes",
                                                    "Failed to parse an invalid boolean: 1"}));
  // The boolean default reads as false.
  EXPECT_FALSE(TAGTypes::truth(TAGTypes::defaultBoolean()));
}

TEST_F(TAGTypesTest, NumberKindsAndReadings) {
  struct Case {
    TAGObject input;
    bool int64able;
    bool doubleable;
  };
  // Only integer Values count as int64able and only doubles count as doubleable. Booleans, numeric
  // text and null are neither.
  const Case cases[] = {
      {object(Value(1)), true, false},
      {object(Value(1.5)), false, true},
      {object(Value(true)), false, false},
      {object(Value("1")), false, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAGTypes::isInt64ableNumber(c.input), c.int64able);
    EXPECT_EQ(TAGTypes::isDoubleableNumber(c.input), c.doubleable);
  }
  EXPECT_EQ(TAGTypes::getInt64(object(Value(2.9))), 2);
  // Reading a number never logs: NaN reads as 0, and 1e300 saturates to INT64_MAX.
  EXPECT_EQ(TAGTypes::getInt64(object(Value(kNaN))), 0);
  EXPECT_EQ(TAGTypes::getInt64(object(Value(1e300))), INT64_MAX);
  EXPECT_EQ(TAGTypes::getDouble(object(Value(3))), 3.0);
  EXPECT_TRUE(takeErrors().empty());
  // Inputs that are not numbers read as 0 and log one line each.
  EXPECT_EQ(TAGTypes::getInt64(object(Value("3"))), 0);
  EXPECT_EQ(TAGTypes::getDouble(object(Value(true))), 0.0);
  EXPECT_EQ(takeErrors(), (std::vector<std::string>{"getInt64 did not receive NSNumber",
                                                    "getDouble did not receive NSNumber"}));
}

TEST_F(TAGTypesTest, ObjectToValue) {
  auto converted = [](Value input) { return TAGTypes::objectToValue(object(std::move(input))); };
  // Doubles become String values printed the way objectToString prints them (3.0 gives "3"), while
  // integers and booleans keep their own types.
  EXPECT_EQ(converted(Value(2.5))->ShortDebugString(), "type: String string: \"2.5\"");
  EXPECT_EQ(converted(Value(3.0))->ShortDebugString(), "type: String string: \"3\"");
  EXPECT_EQ(converted(Value(7))->ShortDebugString(), "type: Integer integer: 7");
  EXPECT_EQ(converted(Value(true))->ShortDebugString(), "type: Boolean boolean: true");
  EXPECT_EQ(converted(Value("s"))->ShortDebugString(), "type: String string: \"s\"");
  EXPECT_EQ(converted(Value(kw::Array{Value(1), Value("a")}))->ShortDebugString(),
            "type: List list_item { type: Integer integer: 1 } "
            "list_item { type: String string: \"a\" }");
  EXPECT_EQ(converted(Value(kw::dict({{"k", 1}})))->ShortDebugString(),
            "type: Map map_key { type: String string: \"k\" } "
            "map_value { type: Integer integer: 1 }");
  EXPECT_TRUE(takeErrors().empty());

  // One element that cannot be converted, even when it is nested, makes the whole conversion
  // return defaultValue. The log line names its type.
  EXPECT_EQ(converted(Value(kw::Array{Value(1), Value(kw::Date{0})})), TAGTypes::defaultValue());
  EXPECT_EQ(converted(Value(kw::dict({{"k", kw::Data{}}}))), TAGTypes::defaultValue());
  EXPECT_EQ(TAGTypes::objectToValue(nullptr), TAGTypes::defaultValue());
  EXPECT_EQ(converted(Value()), TAGTypes::defaultValue());
  EXPECT_EQ(takeErrors(),
            (std::vector<std::string>{"Converting to Value from unknown object type: NSDate",
                                      "Converting to Value from unknown object type: NSData",
                                      "Converting to Value from unknown object type: nil",
                                      "Converting to Value from unknown object type: NSNull"}));
}

TEST_F(TAGTypesTest, ValueToStringOfEveryType) {
  TAGPValue list = typed(TAGPValue::List);
  *list.add_list_item() = integerValue(1);
  *list.add_list_item() = stringValue("a");
  TAGPValue templ = typed(TAGPValue::Template);
  *templ.add_template_token() = stringValue("a");
  *templ.add_template_token() = integerValue(5);
  // Map keys are compared by their text, so integer 1 and text "1" collide and the later entry
  // wins, which gives "{1=b, z=[1, a]}".
  TAGPValue map = typed(TAGPValue::Map);
  *map.add_map_key() = integerValue(1);
  *map.add_map_value() = stringValue("a");
  *map.add_map_key() = stringValue("1");  // the same text: the later entry wins
  *map.add_map_value() = stringValue("b");
  *map.add_map_key() = stringValue("z");
  *map.add_map_value() = list;
  TAGPValue boolean = typed(TAGPValue::Boolean);
  boolean.set_boolean(true);
  // A value with no type set but with a string prints that string.
  TAGPValue untyped;
  untyped.set_string("x");

  struct Case {
    TAGPValue value;
    std::string text;
  };
  const Case cases[] = {
      {list, "[1, a]"},
      {templ, "a5"},
      {map, "{1=b, z=[1, a]}"},
      {boolean, "true"},
      {untyped, "x"},
      {integerValue(-3), "-3"},
      {typed(TAGPValue::List), "[]"},
      {typed(TAGPValue::Template), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAGTypes::text(TAGTypes::valueToString(&c.value)), c.text);
  }
  EXPECT_TRUE(takeErrors().empty());
  EXPECT_EQ(TAGTypes::valueToString(nullptr), TAGTypes::defaultString());
}

TEST_F(TAGTypesTest, ValuesWithoutPlainObjectGiveNilWithTheirLine) {
  // References and function IDs cannot become objects, whether they sit at the top or inside a
  // template, a list or a map key. A map with more keys than values is invalid, and a TagReference
  // logs its type as a number.
  TAGPValue functionTemplate = typed(TAGPValue::Template);
  *functionTemplate.add_template_token() = *TAGTypes::functionIdToValue("_c");
  TAGPValue badMap = typed(TAGPValue::Map);
  *badMap.add_map_key() = stringValue("k");
  TAGPValue listWithReference = typed(TAGPValue::List);
  *listWithReference.add_list_item() = *TAGTypes::macroReferenceToValue("m");
  TAGPValue mapWithReferenceKey = typed(TAGPValue::Map);
  *mapWithReferenceKey.add_map_key() = *TAGTypes::macroReferenceToValue("m");
  *mapWithReferenceKey.add_map_value() = stringValue("v");

  struct Case {
    TAGPValue value;
    std::string error;
  };
  const Case cases[] = {
      {*TAGTypes::macroReferenceToValue("m"), "Trying to convert a macro reference to object"},
      {*TAGTypes::functionIdToValue("_c"), "Trying to convert a function ID to object"},
      {functionTemplate, "Trying to convert a function ID to object"},
      {typed(TAGPValue::TagReference), "Failed to convert a value of type: 9"},
      {badMap,
       "Converting an invalid value to object: type: Map map_key { type: String string: "
       "\"k\" }"},
      {listWithReference, "Trying to convert a macro reference to object"},
      {mapWithReferenceKey, "Trying to convert a macro reference to object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.ShortDebugString());
    EXPECT_EQ(TAGTypes::valueToObject(&c.value), nullptr);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{c.error});
    // valueToString fails the same way and falls back to defaultString.
    EXPECT_EQ(TAGTypes::valueToString(&c.value), TAGTypes::defaultString());
    // Throws away whatever valueToString logged, so the next case starts with an empty capture.
    takeErrors();
  }
}

TEST_F(TAGTypesTest, ValueConversionsPassThroughTheObjectConversions) {
  const TAGPValue text = stringValue("12");
  // Each value conversion goes through valueToObject and then the matching object conversion, so
  // the text "12" reads as 12 and as 12.0.
  EXPECT_EQ(*TAGTypes::valueToInt64(&text), Value(12));
  EXPECT_EQ(*TAGTypes::valueToDouble(&text), Value(12.0));
  EXPECT_EQ(*TAGTypes::valueToNumber(&text), Value(12));
  const TAGPValue word = stringValue("True");
  EXPECT_EQ(*TAGTypes::valueToBoolean(&word), Value(true));
  EXPECT_TRUE(takeErrors().empty());
  const TAGPValue reference = *TAGTypes::macroReferenceToValue("m");
  // The reference becomes nil with its own error line, and the integer conversion then fails on
  // the nil and logs a second line with empty text.
  EXPECT_EQ(TAGTypes::valueToInt64(&reference), TAGTypes::defaultInt64());
  EXPECT_EQ(takeErrors(), (std::vector<std::string>{"Trying to convert a macro reference to object",
                                                    "Failed to convert  to a number."}));
}

TEST_F(TAGTypesTest, ValueBuilders) {
  EXPECT_EQ(TAGTypes::functionIdToValue("_c")->ShortDebugString(),
            "type: FunctionId function_id: \"_c\"");
  const int32_t escapings[] = {12, 99, 1};
  // The reference itself is marked as containing references, and the codes in the array become the
  // escaping entries shown in its debug string.
  EXPECT_EQ(TAGTypes::macroReferenceToValue("m", escapings)->ShortDebugString(),
            "type: MacroReference macro_reference: \"m\" contains_references: true "
            "escaping: EscapeUri escaping: EscapeHtml");
  const TAGPValuePtr withReference = TAGTypes::templateToValue(
      {TAGTypes::macroReferenceToValue("m"), TAGTypes::objectToValue(object(Value("s")))});
  // A template is marked as containing references when any of its tokens contains one.
  EXPECT_TRUE(withReference->contains_references());
  EXPECT_EQ(withReference->template_token_size(), 2);
  EXPECT_FALSE(TAGTypes::templateToValue({TAGTypes::objectToValue(object(Value("s")))})
                   ->contains_references());
  const TAGPValuePtr nested =
      TAGTypes::objectToValue(object(Value(kw::Array{Value(kw::Array{Value("a")})})));
  // Values built from plain objects, even nested ones, never carry the mark.
  EXPECT_FALSE(nested->contains_references());
}

}  // namespace
