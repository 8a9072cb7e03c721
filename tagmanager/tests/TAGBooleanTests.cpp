/*
 * Tests TAGBoolean: parsing the words true and false in any letter case with nothing around them,
 * the shared yes and no instances with their text and fixed hash values, equality and hashing in a
 * set, and the archive under the key "value".
 */
#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "tagmanager/support/TAGBoolean.h"

namespace {

TEST(TAGBooleanTest, ParsesOnlyTheTwoWordsInAnyCase) {
  struct Case {
    const char* text;
    std::optional<bool> parsed;
  };
  // Whitespace on either side, other spellings of truth, a longer word and the empty string all
  // give no value.
  const Case cases[] = {
      {"true", true},   {"TRUE", true}, {"tRuE", true}, {"false", false},
      {"FALSE", false}, {" true", {}},  {"true ", {}},  {"yes", {}},
      {"1", {}},        {"", {}},       {"truee", {}},  {"\ntrue", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<TAGBoolean> boolean = TAGBoolean::booleanWithString(c.text);
    ASSERT_EQ(boolean.has_value(), c.parsed.has_value());
    if (boolean) {
      EXPECT_EQ(boolean->boolValue(), *c.parsed);
    }
  }
  EXPECT_EQ(*TAGBoolean::booleanWithString("TRUE"), TAGBoolean::yes());
}

TEST(TAGBooleanTest, SharedInstancesTextHashAndEquality) {
  EXPECT_TRUE(TAGBoolean::yes().boolValue());
  EXPECT_FALSE(TAGBoolean::no().boolValue());
  // yes() hands back the same shared instance each time.
  EXPECT_EQ(&TAGBoolean::yes(), &TAGBoolean::yes());
  EXPECT_EQ(TAGBoolean::yes().description(), "true");
  EXPECT_EQ(TAGBoolean::no().description(), "false");
  EXPECT_EQ(TAGBoolean::yes().hash(), 123u);
  EXPECT_EQ(TAGBoolean::no().hash(), 838u);
  EXPECT_EQ(std::hash<TAGBoolean>()(TAGBoolean(true)), 123u);
  EXPECT_EQ(TAGBoolean::booleanWithBool(false), TAGBoolean::no());
  EXPECT_NE(TAGBoolean::yes(), TAGBoolean::no());
  // A copy is a new instance with the same value.
  TAGBoolean copy = TAGBoolean::yes();
  // Changing the copy leaves the shared yes() untouched.
  copy.setBoolValue(false);
  EXPECT_TRUE(TAGBoolean::yes().boolValue());
  // The two equal true values collapse into one entry, leaving two.
  std::unordered_set<TAGBoolean> set = {TAGBoolean(true), TAGBoolean(true), TAGBoolean(false)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(TAGBoolean(true).toValue(), kw::Value(true));
}

TEST(TAGBooleanTest, ArchiveRoundTripsUnderValueKey) {
  const kw::Value archive = TAGBoolean::yes().encode();
  EXPECT_EQ(archive, kw::Value(kw::dict({{"value", true}})));
  const TAGBoolean restored = TAGBoolean::decode(archive);
  EXPECT_EQ(restored, TAGBoolean::yes());
  EXPECT_EQ(restored.description(), "true");
  EXPECT_EQ(TAGBoolean::decode(TAGBoolean::no().encode()), TAGBoolean::no());
  // A missing key reads as NO.
  EXPECT_EQ(TAGBoolean::decode(kw::Value(kw::Dictionary{})), TAGBoolean::no());
  EXPECT_EQ(TAGBoolean::decode(kw::Value()), TAGBoolean::no());
}

}  // namespace
