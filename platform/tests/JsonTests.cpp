/*
 * Tests that writeJson and parseJson carry kw::Value both ways. They cover exact compact text with
 * sorted keys, two-space pretty printing, numbers read as integer or real by their text, malformed
 * input refused with the corrupt-read code, top-level scalars gated by allowFragments, and values
 * with no JSON form refused with the write-invalid code. The depth limit kMaxJsonDepth is probed
 * from both sides: at the limit parsing works, one past it fails.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"

namespace {

using kw::Value;

// Builds depth openers followed by as many closers, so nested(3, '[', ']') gives "[[[]]]".
std::string nested(size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonTest, RoundTripsKeepEveryType) {
  struct Case {
    const char* name;
    Value value;
    std::string compact;
  };
  // Each case pairs a value with its exact compact text, so writing must match byte for byte and
  // reading must restore an equal value; reals are written with a fraction ("1.0") so they come
  // back as reals, not integers.
  const std::vector<Case> cases = {
      {"scalars", Value(kw::Array{Value(true), Value(false), Value(), Value(0), Value(-12)}),
       "[true,false,null,0,-12]"},
      {"reals keep a fraction", Value(kw::Array{Value(1.0), Value(-0.5), Value(0.1), Value(1e300)}),
       "[1.0,-0.5,0.1,1e+300]"},
      {"integer limits",
       Value(kw::Array{Value(std::numeric_limits<int64_t>::max()),
                       Value(std::numeric_limits<int64_t>::min())}),
       "[9223372036854775807,-9223372036854775808]"},
      {"sorted keys and nesting",
       Value(kw::dict({{"z", kw::Array{}}, {"a", kw::dict({})}, {"m", kw::dict({{"k", "v"}})}})),
       R"({"a":{},"m":{"k":"v"},"z":[]})"},
      {"escapes", Value(kw::Array{Value("q\"b\\s/n\nt\tc\x01"), Value("\xc3\xa9\xf0\x9f\x98\x80")}),
       "[\"q\\\"b\\\\s/n\\nt\\tc\\u0001\",\"\xc3\xa9\xf0\x9f\x98\x80\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The written text, not c.compact, is parsed back, so a round trip still holds even if output
    // drifts; a failed write stops this case only.
    auto text = kw::writeJson(c.value);
    ASSERT_TRUE(text.ok()) << text.error().localizedDescription();
    EXPECT_EQ(text.value(), c.compact);
    auto back = kw::parseJson(text.value());
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription();
    EXPECT_EQ(back.value(), c.value);
  }
}

TEST(JsonTest, PrettyPrintingUsesTwoSpacesAndSpacedColons) {
  Value value(kw::dict({{"a", kw::Array{Value(1), Value(2)}}, {"b", kw::dict({})}}));
  auto text = kw::writeJson(value, {.pretty = true});
  ASSERT_TRUE(text.ok());
  // Each level indents two spaces, keys and values are joined by " : ", and an empty dictionary
  // stays "{}" on its line.
  EXPECT_EQ(text.value(), "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : {}\n}");
  EXPECT_EQ(kw::parseJson(text.value()).value(), value);
}

TEST(JsonTest, NumbersAreReadAsTheirKind) {
  struct Case {
    const char* text;
    Value value;
  };
  // INT64_MAX and INT64_MIN stay integers, while one past the maximum becomes a real; "-0" is an
  // integer 0 but "1e2" and "2.50" are reals; with a duplicate key the last value wins, so k is 2.
  const std::vector<Case> cases = {
      {"[9223372036854775807]", Value(kw::Array{Value(INT64_MAX)})},
      {"[-9223372036854775808]", Value(kw::Array{Value(INT64_MIN)})},
      {"[9223372036854775808]", Value(kw::Array{Value(9223372036854775808.0)})},
      {"[18446744073709551616]", Value(kw::Array{Value(18446744073709551616.0)})},
      {"[1e2, 2.50, -0]", Value(kw::Array{Value(100.0), Value(2.5), Value(0)})},
      {"[\"\\u00e9\\ud83d\\ude00\"]", Value(kw::Array{Value("\xc3\xa9\xf0\x9f\x98\x80")})},
      {" {\"a\" : {\"b\" : [ ] } } ", Value(kw::dict({{"a", kw::dict({{"b", kw::Array{}}})}}))},
      {"{\"k\":1,\"k\":2}", Value(kw::dict({{"k", 2}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = kw::parseJson(c.text);
    ASSERT_TRUE(value.ok()) << value.error().localizedDescription();
    EXPECT_EQ(value.value(), c.value);
  }
}

TEST(JsonTest, MalformedInputIsAnErrorNeverACrash) {
  // Each input breaks one rule; the length 7 keeps the embedded NUL, which a C string would drop,
  // and the 200000-deep nesting must be refused without exhausting the stack.
  const std::vector<std::string> cases = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\" 1}",
      "{1:2}",
      "[1] x",
      "[NaN]",
      "[1e400]",
      "tru",
      "[\"unterminated]",
      std::string("[\"\xff\"]"),
      std::string("[\"\xc0\xaf\"]"),
      "[\"\\ud800\"]",
      "[\"\\x\"]",
      std::string("[\"a\0b\"]", 7),
      "// comment\n[]",
      "12",  // a fragment without the option
      nested(kw::kMaxJsonDepth + 1, '[', ']'),
      nested(200000, '[', ']'),  // deep enough to overflow any recursive reader
      std::string(100000, '['),
  };
  // Every case must fail the same way, with the corrupt-read code and a non-empty description,
  // never a crash.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto value = kw::parseJson(cases[i]);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().domain, "NSCocoaErrorDomain");
    EXPECT_EQ(value.error().code, kw::kPropertyListReadCorruptError);
    EXPECT_FALSE(value.error().localizedDescription().empty());
  }
  EXPECT_TRUE(kw::parseJson(nested(kw::kMaxJsonDepth, '[', ']')).ok());
}

// Without the option a scalar at the top is refused both when read and when written; with it each
// text round trips unchanged, e.g. "1.5" back to "1.5".
TEST(JsonTest, FragmentsOnlyWhenAllowed) {
  for (const char* text : {"12", "\"s\"", "null", "1.5", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(kw::parseJson(text).ok());
    auto value = kw::parseJson(text, {.allowFragments = true});
    ASSERT_TRUE(value.ok());
    EXPECT_FALSE(kw::writeJson(value.value()).ok());
    EXPECT_EQ(kw::writeJson(value.value(), {.allowFragments = true}).value(), text);
  }
}

TEST(JsonTest, ValuesWithoutAJsonFormAreRefused) {
  Value deep;
  // The loop runs kMaxJsonDepth + 2 times, so the arrays nest past the limit that writing accepts.
  for (size_t i = 0; i <= kw::kMaxJsonDepth + 1; ++i) deep = Value(kw::Array{deep});
  struct Case {
    const char* name;
    Value value;
  };
  const std::vector<Case> cases = {
      {"data", Value(kw::dict({{"d", kw::Data{1, 2}}}))},
      {"date", Value(kw::Array{Value(kw::Date{0})})},
      {"nan", Value(kw::Array{Value(std::nan(""))})},
      {"infinity", Value(kw::Array{Value(std::numeric_limits<double>::infinity())})},
      {"invalid UTF-8 value", Value(kw::Array{Value("\xfe")})},
      {"invalid UTF-8 key", Value(kw::dict({{"\xfe", 1}}))},
      {"scalar at the top", Value("text")},
      {"too deep", deep},
  };
  // Each value must fail to write with the write-invalid code, and isValidJsonObject must agree,
  // so the check and the writer never disagree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = kw::writeJson(c.value);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, kw::kPropertyListWriteInvalidError);
    EXPECT_FALSE(kw::isValidJsonObject(c.value));
  }
  EXPECT_TRUE(kw::isValidJsonObject(Value(kw::dict({{"ok", 1}}))));
}

}  // namespace
