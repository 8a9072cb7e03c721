/*
 * Tests Value, which holds null, a boolean, an integer, a real, a string, data, a date, an array
 * or a dictionary, and also Error and Result. Conversions are lenient and take a fallback, which
 * they return when a type has no conversion. operator[] lookups never insert and return a shared
 * null, while at() creates members and copies are deep. Equality compares type as well as
 * contents, and description mirrors the platform's property-list style. UTF-8 validation and error
 * descriptions are checked too.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace {

using kw::Value;

// The expected result of each of the four conversions for one Value.
struct Conversion {
  const char* name;
  Value value;
  bool boolean;
  int64_t integer;
  double real;
  std::string text;
};

// Fallbacks chosen so that a value that has no conversion shows it.
constexpr bool kBoolFallback = true;
constexpr int64_t kIntFallback = -99;
constexpr double kRealFallback = -0.5;
const char* const kTextFallback = "fallback";

TEST(ValueTest, LenientConversionsFollowThePlatform) {
  // Reals truncate toward zero (2.75 gives 2, -2.75 gives -2), and 1e300 saturates at INT64_MAX.
  // Strings skip leading blanks, take a sign, stop at the first non-digit and saturate on
  // overflow, so "  -34abc" gives -34 and "1e-999" gives integer 1 while its real underflows to 0.
  // Text with no digits, such as "YES" or "", falls back for both numbers. YES and true read as
  // true, NO and all-zero digits as false. Null, data and arrays take every fallback.
  const std::vector<Conversion> cases = {
      {"true", Value(true), true, 1, 1, "1"},
      {"false", Value(false), false, 0, 0, "0"},
      {"integer", Value(42), true, 42, 42, "42"},
      {"zero", Value(0), false, 0, 0, "0"},
      {"negative", Value(int64_t{-7}), true, -7, -7, "-7"},
      {"real truncates", Value(2.75), true, 2, 2.75, "2.75"},
      {"negative real", Value(-2.75), true, -2, -2.75, "-2.75"},
      {"huge real saturates", Value(1e300), true, INT64_MAX, 1e300, "1e+300"},
      {"nan has no integer", Value(std::nan("")), true, kIntFallback, std::nan(""), "nan"},
      {"numeric string", Value("12"), true, 12, 12, "12"},
      {"blanks, sign and tail", Value("  -34abc"), true, -34, -34, "  -34abc"},
      {"fraction string", Value("12.5"), true, 12, 12.5, "12.5"},
      {"YES", Value("YES"), true, kIntFallback, kRealFallback, "YES"},
      {"true word", Value("true"), true, kIntFallback, kRealFallback, "true"},
      {"NO", Value("NO"), false, kIntFallback, kRealFallback, "NO"},
      {"leading zeros", Value("007"), true, 7, 7, "007"},
      {"zero string", Value("000"), false, 0, 0, "000"},
      {"overflowing string", Value("99999999999999999999"), true, INT64_MAX, 1e20,
       "99999999999999999999"},
      {"underflowing string", Value("-99999999999999999999"), true, INT64_MIN, -1e20,
       "-99999999999999999999"},
      {"exponent too small for a double", Value("1e-999"), true, 1, 0, "1e-999"},
      {"exponent too large for a double", Value("-1e999"), true, -1,
       -std::numeric_limits<double>::infinity(), "-1e999"},
      {"empty string", Value(""), false, kIntFallback, kRealFallback, ""},
      {"null", Value(), kBoolFallback, kIntFallback, kRealFallback, kTextFallback},
      {"data", Value(kw::Data{1}), kBoolFallback, kIntFallback, kRealFallback, kTextFallback},
      {"array", Value(kw::Array{Value(1)}), kBoolFallback, kIntFallback, kRealFallback,
       kTextFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.boolValue(kBoolFallback), c.boolean);
    EXPECT_EQ(c.value.integerValue(kIntFallback), c.integer);
    double real = c.value.doubleValue(kRealFallback);
    // NaN never equals itself, so it is checked with isnan.
    if (std::isnan(c.real)) {
      EXPECT_TRUE(std::isnan(real));
    } else {
      EXPECT_DOUBLE_EQ(real, c.real);
    }
    EXPECT_EQ(c.value.stringValue(kTextFallback), c.text);
  }
}

TEST(ValueTest, LookupsNeverInsertAndMissingMembersAreNull) {
  const Value config(kw::dict({{"Enabled", true}, {"Base", kw::dict({{"Regular", "x"}})}}));
  // A missing key, an index past the end, a key on an array and an index on a dictionary all give
  // null. The missing lookup returns the very Value::null() object, so nothing is inserted and
  // count stays 2.
  EXPECT_TRUE(config["Missing"].isNull());
  EXPECT_TRUE(config["Base"]["Regular"]["deeper"].isNull());
  EXPECT_EQ(config["Base"]["Regular"], Value("x"));
  EXPECT_TRUE(config[size_t{0}].isNull());
  EXPECT_EQ(config.count(), 2u);
  EXPECT_EQ(&config["Missing"], &Value::null());

  const Value list(kw::Array{Value(1), Value(2)});
  EXPECT_EQ(list[size_t{1}], Value(2));
  EXPECT_TRUE(list[size_t{2}].isNull());
  EXPECT_TRUE(list["key"].isNull());
  EXPECT_EQ(Value(5).count(), 0u);
}

TEST(ValueTest, AtCreatesMembersAndTurnsOtherValuesIntoDictionaries) {
  Value config;
  // at() on a null Value turns it into a dictionary and creates each missing member, so this chain
  // builds Base and then Regular.
  config.at("Base").at("Regular") = "Font.font/a.ttf";
  config.at("SizeDelta") = -5;
  EXPECT_EQ(config["Base"]["Regular"], Value("Font.font/a.ttf"));
  EXPECT_EQ(config["SizeDelta"].integerValue(), -5);

  Value scalar(3);
  // at() on a scalar replaces the 3 with a dictionary that holds only k.
  scalar.at("k") = true;
  EXPECT_TRUE(scalar.isDictionary());
  EXPECT_EQ(scalar.count(), 1u);

  // Copies are deep: editing one leaves the other alone.
  Value copy = config;
  copy.at("Base").at("Regular") = "";
  EXPECT_EQ(config["Base"]["Regular"], Value("Font.font/a.ttf"));
}

TEST(ValueTest, UnsignedCountsBecomeIntegersWhileTheyFit) {
  EXPECT_EQ(Value(size_t{3}), Value(3));
  EXPECT_EQ(Value(uint64_t{INT64_MAX}), Value(INT64_MAX));
  // UINT64_MAX is above INT64_MAX, so it becomes the real 18446744073709551615.0 instead of an
  // integer.
  EXPECT_EQ(Value(UINT64_MAX), Value(18446744073709551615.0));
}

TEST(ValueTest, EqualityKeepsTypesApart) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(true), Value(1));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(), Value(false));
  EXPECT_EQ(Value(kw::dict({{"a", kw::Array{Value(1), Value("b")}}})),
            Value(kw::dict({{"a", kw::Array{Value(1), Value("b")}}})));
  // Date{5} is 5 seconds after 1970. The reference date counts from 2001, which is 978307200
  // seconds later, so 5 - 978307200 from the reference date is the same instant.
  EXPECT_EQ(Value(kw::Date{5}), Value(kw::Date::fromReferenceDate(5 - 978307200.0)));
}

TEST(ValueTest, DescriptionsLookLikeThePlatformsOwn) {
  struct Case {
    const char* name;
    Value value;
    std::string text;
  };
  // Collections span several lines with four-space indents. Dictionary keys come out as a, b
  // although they were given as b, a, and each entry ends with a semicolon. Strings are quoted
  // only when empty or when they hold spaces, quotes or escapes. A lone null prints (null), but
  // inside a collection it prints <null>. Data is shown in hex, grouped by four bytes.
  const std::vector<Case> cases = {
      {"null", Value(), "(null)"},
      {"string as is", Value("a b"), "a b"},
      {"boolean", Value(true), "1"},
      {"real", Value(0.1), "0.1"},
      {"data grouped by four bytes", Value(kw::Data{0, 1, 0xfe, 0xff, 0x10}), "<0001feff 10>"},
      {"empty data", Value(kw::Data{}), "<>"},
      {"reference date", Value(kw::Date::fromReferenceDate(0)), "2001-01-01 00:00:00 +0000"},
      {"empty array", Value(kw::Array{}), "(\n)"},
      {"array", Value(kw::Array{Value(1), Value("two words"), Value()}),
       "(\n    1,\n    \"two words\",\n    <null>\n)"},
      {"dictionary with nesting",
       Value(kw::dict({{"b", kw::Array{Value("x")}}, {"a", kw::dict({{"k", ""}})}})),
       "{\n    a =     {\n        k = \"\";\n    };\n    b =     (\n        x\n    );\n}"},
      {"quotes and escapes", Value(kw::dict({{"key one", "say \"hi\"\n"}})),
       "{\n    \"key one\" = \"say \\\"hi\\\"\\n\";\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.description(), c.text);
  }
}

TEST(ValueTest, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Overlong forms, surrogates and code points above U+10FFFF are rejected even though their byte
  // patterns look complete.
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9t\xc3\xa9", true},  // été
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // stray continuation
      {"ok\xffok", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kw::isValidUtf8(cases[i].text), cases[i].valid);
  }
}

TEST(ErrorTest, DescriptionsComeFromUserInfoOrDomainAndCode) {
  // make stores the message under NSLocalizedDescription, which then becomes localizedDescription
  // and appears in description.
  kw::Error made = kw::Error::make("GADErrorDomain", 2, "Invalid JSON object.");
  EXPECT_EQ(made.localizedDescription(), "Invalid JSON object.");
  EXPECT_EQ(made.description(),
            "Error Domain=GADErrorDomain Code=2 \"Invalid JSON object.\" "
            "UserInfo={NSLocalizedDescription=Invalid JSON object.}");

  // With no user-info description, localizedDescription is built from the domain and code, and
  // description leaves out UserInfo.
  kw::Error bare{"NSSQLiteErrorDomain", -1, {}};
  EXPECT_EQ(bare.localizedDescription(), "NSSQLiteErrorDomain error -1");
  EXPECT_EQ(bare.description(),
            "Error Domain=NSSQLiteErrorDomain Code=-1 \"NSSQLiteErrorDomain error -1\"");

  // A non-string NSLocalizedDescription is ignored, so the text falls back to the domain and code.
  kw::Error odd{"d", 1, kw::dict({{"NSLocalizedDescription", 5}})};
  EXPECT_EQ(odd.localizedDescription(), "d error 1");
}

TEST(ResultTest, CarriesAValueOrAnError) {
  kw::Result<Value> good(Value(3));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), Value(3));
  kw::Result<Value> bad(kw::Error::make("d", 4, "no"));
  // A Result holding an error tests false, and valueOr returns the supplied fallback.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, 4);
  EXPECT_EQ(bad.valueOr(Value("fallback")), Value("fallback"));
}

}  // namespace
