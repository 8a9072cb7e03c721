/*
 * Tests for the value escaping and hashing helpers. URL encode and decode are checked against
 * fixed pairs, and decode is checked for rejected input. Escapings are applied singly and in order
 * to string values, and non-strings are logged and left alone. The tests also cover the
 * value-plus-static-flag holders and the value hash's expected numbers. Log output is read through
 * a LogCapture, after SetUp resets the log for each test.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "tagmanager/resource/TAGPValueHash.h"
#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/runtime/TAGObjectAndStatic.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using kw::testing::LogCapture;

// Builds a string TAGPValue by wrapping the text as an object and converting it, the same path
// runtime values take.
std::shared_ptr<const TAGPValue> text(const std::string& string) {
  return TAGTypes::objectToValue(TAGMakeObject(kw::Value(string)));
}

// Cuts a fixed-length prefix off each captured message so that tests compare only the error text.
// It assumes every message carries that prefix.
std::vector<std::string> errorsOf(const LogCapture& capture) {
  std::vector<std::string> errors;
  for (const std::string& message : capture.messages()) {
    errors.push_back(message.substr(std::string("DidaziVovEdureva error: ").size()));
  }
  return errors;
}

class TAGValueEscapeUtilTest : public ::testing::Test {
 protected:
  // Resets logging before each test so that captures in one test do not see state left by another.
  void SetUp() override { TAGLog::resetForTesting(); }
};

TEST_F(TAGValueEscapeUtilTest, UrlEncodeKeepsOnlyTheUnreservedCharacters) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9"},
      {"~-._", "~-._"},
      {"%", "%25"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
  };
  // Each pair must round-trip: encoding gives the expected text, and decoding that text gives the
  // original bytes back.
  for (const Case& c : cases) {
    EXPECT_EQ(TAGValueEscapeUtil::urlEncode(c.text), c.encoded);
    EXPECT_EQ(TAGValueEscapeUtil::urlDecode(c.encoded), c.text);
  }
  // Every single byte: kept exactly when it is a letter, a digit or one of "-._~".
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    // A byte counts as kept only when encoding leaves it unchanged, so any escaped byte makes this
    // false.
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    EXPECT_EQ(TAGValueEscapeUtil::urlEncode(one) == one, kept) << byte;
  }
}

TEST_F(TAGValueEscapeUtilTest, UrlDecodeRefusesBadEscapesAndBadUtf8) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%c3%a9", "\xC3\xA9"},
      {"a+b", "a+b"},  // a plus sign stays
      {"plain", "plain"},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
      {"100%", std::nullopt},
      {"%C3", std::nullopt},        // half a character
      {"%FF%FE", std::nullopt},     // never UTF-8
      {"%C0%AF", std::nullopt},     // overlong
      {"%ED%A0%80", std::nullopt},  // a surrogate
  };
  // A nullopt result means the whole input is refused, not partly decoded.
  for (const Case& c : cases) {
    EXPECT_EQ(TAGValueEscapeUtil::urlDecode(c.text), c.decoded) << c.text;
  }
}

TEST_F(TAGValueEscapeUtilTest, EscapingsApplyInOrderToStringsOnly) {
  LogCapture capture;
  const TAGPValueAndStatic blank(text("a b"), true);

  const int32_t twice[] = {TAGPValue::EscapeUri, TAGPValue::EscapeUri};
  // Escapings run in sequence: "a b" becomes "a%20b", then the "%" is escaped to "%25", giving
  // "a%2520b". The static flag passes through.
  const TAGPValueAndStatic encodedTwice = TAGValueEscapeUtil::applyEscapings(twice, blank);
  EXPECT_EQ(encodedTwice.value()->string(), "a%2520b");
  EXPECT_TRUE(encodedTwice.isStatic());
  // With no escapings, the same value pointer comes back, not a copy.
  EXPECT_EQ(TAGValueEscapeUtil::applyEscapings(std::span<const int32_t>(), blank).value(),
            blank.value());

  const TAGPValueAndStatic dynamic(text("/"), false);
  const TAGPValueAndStatic escaped = TAGValueEscapeUtil::escapeUri(dynamic);
  EXPECT_EQ(escaped.value()->ShortDebugString(), "type: String string: \"%2F\"");
  // A dynamic input stays dynamic after escaping.
  EXPECT_FALSE(escaped.isStatic());
  EXPECT_TRUE(errorsOf(capture).empty());

  // An escaping without effect: logged, the same pair back.
  const TAGPValueAndStatic html = TAGValueEscapeUtil::applyEscaping(TAGPValue::EscapeHtml, blank);
  EXPECT_EQ(html.value(), blank.value());
  EXPECT_TRUE(html.isStatic());
  // An unsupported escaping logs one error naming its numeric value and returns the input pair.
  EXPECT_EQ(errorsOf(capture), std::vector<std::string>{"Unsupported Value Escaping: 1"});

  // A value that is not a valid string value: logged, unchanged, whatever the escaping.
  TAGPValue integer;
  integer.set_type(TAGPValue::Integer);
  integer.set_integer(5);
  TAGPValue untyped;
  untyped.set_string("a b");
  TAGPValue textless;
  textless.set_type(TAGPValue::String);
  // Three invalid cases: an integer, a string field with no type set, and a String type with no
  // string field. Each must log and come back unchanged.
  for (const TAGPValue& value : {integer, untyped, textless}) {
    LogCapture each;
    const TAGPValueAndStatic pair(std::make_shared<const TAGPValue>(value), false);
    const TAGPValueAndStatic result = TAGValueEscapeUtil::applyEscaping(TAGPValue::EscapeUri, pair);
    EXPECT_EQ(result.value(), pair.value());
    EXPECT_EQ(errorsOf(each), std::vector<std::string>{"Escaping can only be applied to strings."});
  }
  // An empty string is still a valid string value. Only the type and the presence of the field
  // matter.
  EXPECT_TRUE(TAGValueEscapeUtil::isValidStringType(*text("")));
  EXPECT_FALSE(TAGValueEscapeUtil::isValidStringType(untyped));

  // Escapings as a value carries them.
  TAGPValue reference = *TAGTypes::macroReferenceToValue("m", twice);
  EXPECT_EQ(TAGValueEscapeUtil::applyEscapings(reference.escaping(), blank).value()->string(),
            "a%2520b");
}

TEST_F(TAGValueEscapeUtilTest, ResultHoldersKeepTheirObjectAndFlag) {
  // A holder may carry a null object. The flag is kept independently.
  const TAGBooleanAndStatic missing = TAGBooleanAndStatic::booleanWithBoolean(nullptr, true);
  EXPECT_EQ(missing.boolean(), nullptr);
  EXPECT_TRUE(missing.isStatic());
  const TAGBooleanAndStatic no = TAGBooleanAndStatic::booleanWithBool(false, false);
  ASSERT_NE(no.boolean(), nullptr);
  EXPECT_FALSE(no.boolean()->boolValue());
  EXPECT_FALSE(no.isStatic());
  const auto value = text("v");
  // The holder converts to its base type and shares the same object pointer.
  const TAGObjectAndStatic base = TAGPValueAndStatic::valueWithValue(value, true);
  EXPECT_EQ(base.object().get(), value.get());
  const TAGSetAndStatic set =
      TAGSetAndStatic::setWithSet(std::make_shared<const TAGSetAndStatic::Set>(), false);
  ASSERT_NE(set.set(), nullptr);
  EXPECT_TRUE(set.set()->empty());
}

// Sets only the type, so every other field keeps its default.
TAGPValue typed(TAGPValue::Type type) {
  TAGPValue value;
  value.set_type(type);
  return value;
}

TEST_F(TAGValueEscapeUtilTest, HashFollowsItsFormula) {
  TAGPValue yes = typed(TAGPValue::Boolean);
  yes.set_boolean(true);
  TAGPValue no = typed(TAGPValue::Boolean);
  no.set_boolean(false);
  TAGPValue referencing = typed(TAGPValue::List);
  referencing.set_contains_references(true);
  TAGPValue number = typed(TAGPValue::Integer);
  number.set_integer(-1);
  TAGPValue list = typed(TAGPValue::List);
  *list.add_list_item() = yes;
  *list.add_list_item() = no;
  TAGPValue map = typed(TAGPValue::Map);
  *map.add_map_key() = yes;
  *map.add_map_value() = no;
  TAGPValue templ = typed(TAGPValue::Template);
  *templ.add_template_token() = yes;
  *templ.add_template_token() = no;
  TAGPValue tag = typed(TAGPValue::TagReference);
  tag.set_tag_reference("t");
  const uint64_t empty = TAGStringHash("");
  const uint64_t abc = TAGStringHash("abc");

  struct Case {
    TAGPValue value;
    uint64_t hash;
  };
  // The expected numbers follow one pattern: start at 31, add the value's own contribution, then
  // multiply by 31. So true gives (31+1)*31 = 992 and false gives 31*31 = 961. A bare list stays
  // 31, while the references flag adds 1 to make 32.
  const Case cases[] = {
      {yes, 992},
      {no, 961},
      {typed(TAGPValue::List), 31},
      {referencing, 32},
      // -1 as a machine word: 31 + 2^64 - 1 wraps to 30; times 31.
      {number, 30 * 31},
      {list, (31 * (31 + 992) + 961) * 31},
      {map, (31 * (31 + 992) + 961) * 31},
      {templ, (31 * (31 + 992) + 961) * 31},
      {tag, 31},
      {*text("abc"), (31 + abc) * 31},
      {*text(""), (31 + empty) * 31},
      {*TAGTypes::functionIdToValue("abc"), (31 + abc) * 31},
      {*TAGTypes::macroReferenceToValue("abc"), (31 + abc) * 31 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAGPValueHash(c.value), c.hash) << c.value.ShortDebugString();
    // The std::hash specialization must agree with TAGPValueHash so that hashed containers group
    // values the same way.
    EXPECT_EQ(std::hash<TAGPValue>()(c.value), c.hash);
  }
  // FNV-1a: documented offset basis and prime.
  EXPECT_EQ(empty, 14695981039346656037ull);
  EXPECT_EQ(TAGStringHash("a"), 0xAF63DC4C8601EC8Cull);
}

TEST_F(TAGValueEscapeUtilTest, EqualValuesHashEqualAndEscapingsDoNotCount) {
  TAGPValue first = *TAGTypes::macroReferenceToValue("m");
  TAGPValue second = *TAGTypes::macroReferenceToValue("m");
  const int32_t escapings[] = {TAGPValue::EscapeUri};
  TAGPValue escaped = *TAGTypes::macroReferenceToValue("m", escapings);
  // Escapings and the serving extension field are changed here, yet the hash must not move.
  escaped.MutableExtension(TAGPServingValue::ext)->set_macro_name_reference(3);
  EXPECT_EQ(TAGPValueHash(first), TAGPValueHash(second));
  EXPECT_EQ(TAGPValueHash(first), TAGPValueHash(escaped));
  TAGPValue other = *TAGTypes::macroReferenceToValue("n");
  EXPECT_NE(TAGPValueHash(first), TAGPValueHash(other));
  // Map keys and values enter the hash by position.
  TAGPValue ab = typed(TAGPValue::Map);
  *ab.add_map_key() = *text("a");
  *ab.add_map_value() = *text("b");
  TAGPValue ba = typed(TAGPValue::Map);
  *ba.add_map_key() = *text("b");
  *ba.add_map_value() = *text("a");
  // Swapping key and value changes the hash, so the two sides do not mix symmetrically.
  EXPECT_NE(TAGPValueHash(ab), TAGPValueHash(ba));
}

}  // namespace
