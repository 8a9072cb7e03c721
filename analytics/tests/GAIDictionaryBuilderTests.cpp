/*
 * Tests the hit dictionary builder: each factory's fields and the usage code it records, and the
 * number-to-text conversion its setters share. It also covers warnings for null keys and wrong
 * value types, flattening of ecommerce records into indexed keys, campaign fields taken from a
 * URL, and the key-making helpers. Usage codes are checked by reading
 * GAIUsageTracker::getUsageSequence once before the calls under test and again after; the exact
 * expected sequences rely on the first read discarding earlier codes.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIFields.h"
#include "analytics/GAIUsageTracker.h"
#include "analytics/tests/AnalyticsTestSupport.h"

namespace {

using analytics_test::installRecordingLogger;
using kw::Value;
// The null marker that built dictionaries hold where an optional value is absent.
const Value kNull;

// Each case pairs a factory with the usage code it must leave and its exact dictionary. Absent
// optional fields are still present as kNull, so each hit type always has the same keys.
TEST(GAIDictionaryBuilderTest, EveryHitTypeHasItsFieldsAndUsageCode) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<GAIDictionaryBuilder>()> make;
    const char* usage;
    kw::Dictionary expected;
  };
  // gai_exceptionWithDescription builds the same keys as the public exception factory but records
  // no usage code, and false becomes "0" in &exf.
  const Case cases[] = {
      {"screen view", [] { return GAIDictionaryBuilder::createScreenView(); }, ".9",
       kw::dict({{"&t", "screenview"}})},
      {"app view", [] { return GAIDictionaryBuilder::createAppView(); }, ".-",
       kw::dict({{"&t", "screenview"}})},
      {"event",
       [] { return GAIDictionaryBuilder::createEventWithCategory("ui", "tap", "ok", Value(3)); },
       ".y",
       kw::dict({{"&t", "event"}, {"&ec", "ui"}, {"&ea", "tap"}, {"&el", "ok"}, {"&ev", "3"}})},
      {"event without label and value",
       [] { return GAIDictionaryBuilder::createEventWithCategory("ui", "tap", {}, kNull); }, ".y",
       kw::dict({{"&t", "event"}, {"&ec", "ui"}, {"&ea", "tap"}, {"&el", kNull}, {"&ev", kNull}})},
      {"exception",
       [] { return GAIDictionaryBuilder::createExceptionWithDescription("boom", Value(true)); },
       ".h", kw::dict({{"&t", "exception"}, {"&exf", "1"}, {"&exd", "boom"}})},
      {"exception, not fatal, no usage code",
       [] { return GAIDictionaryBuilder::gai_exceptionWithDescription({}, Value(false)); }, "",
       kw::dict({{"&t", "exception"}, {"&exf", "0"}, {"&exd", kNull}})},
      {"item",
       [] {
         // Price 2.5 and quantity 2 reach &ip and &iq as "2.5" and "2" through the number
         // conversion.
         return GAIDictionaryBuilder::createItemWithTransactionId(
             "T1", "Font pack", "SKU-9", "fonts", Value(2.5), Value(int64_t{2}), "EUR");
       },
       ".z",
       kw::dict({{"&t", "item"},
                 {"&ti", "T1"},
                 {"&in", "Font pack"},
                 {"&ic", "SKU-9"},
                 {"&iv", "fonts"},
                 {"&ip", "2.5"},
                 {"&iq", "2"},
                 {"&cu", "EUR"}})},
      {"social",
       [] { return GAIDictionaryBuilder::createSocialWithNetwork("Twitter", "share", {}); }, ".k",
       kw::dict({{"&t", "social"}, {"&sn", "Twitter"}, {"&sa", "share"}, {"&st", kNull}})},
      {"timing",
       [] {
         // The number 1500 lands in &utt as text, while the third and fourth arguments fill &utv
         // and &utl.
         return GAIDictionaryBuilder::createTimingWithCategory("load", Value(1500), "fonts",
                                                               "cold");
       },
       ".j",
       kw::dict({{"&t", "timing"},
                 {"&utc", "load"},
                 {"&utv", "fonts"},
                 {"&utl", "cold"},
                 {"&utt", "1500"}})},
      {"transaction",
       [] {
         return GAIDictionaryBuilder::createTransactionWithId("T1", "store", Value(12.5),
                                                              Value(0.1), kNull, "USD");
       },
       ".g",
       kw::dict({{"&t", "transaction"},
                 {"&ti", "T1"},
                 {"&ta", "store"},
                 {"&tr", "12.5"},
                 {"&tt", "0.1"},
                 {"&ts", kNull},
                 {"&cu", "USD"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This read discards codes left by earlier tests or cases, so the read after build holds only
    // this factory's code.
    GAIUsageTracker::getUsageSequence();
    const kw::Dictionary built = c.make()->build();
    EXPECT_EQ(built, c.expected);
    EXPECT_EQ(GAIUsageTracker::getUsageSequence(), c.usage);
  }
}

// Booleans become "1" and "0", and numbers become decimal text with no trailing ".0" (3.0 gives
// "3"). A string, null or array becomes the null marker, even the numeric-looking "12".
TEST(GAIDictionaryBuilderTest, NumbersBecomeDecimalTextAndEverythingElseTheNullMarker) {
  const std::pair<Value, Value> cases[] = {
      {Value(true), Value("1")},   {Value(false), Value("0")},
      {Value(2.5), Value("2.5")},  {Value(0.1), Value("0.1")},
      {Value(-7), Value("-7")},    {Value(3.0), Value("3")},
      {Value("12"), kNull},        {kNull, kNull},
      {Value(kw::Array{}), kNull},
  };
  for (const auto& [number, expected] : cases) {
    EXPECT_EQ(GAIDictionaryBuilder::valueForNumber(number), expected);
  }
  EXPECT_EQ(GAIDictionaryBuilder::valueForString("x"), Value("x"));
  EXPECT_EQ(GAIDictionaryBuilder::valueForString(std::nullopt), kNull);
}

TEST(GAIDictionaryBuilderTest, SettersGettersAndTheirWarnings) {
  auto logger = installRecordingLogger();
  GAIUsageTracker::getUsageSequence();
  GAIDictionaryBuilder builder;
  // A null key is refused with a warning. A null value for &cm1 is stored as the marker but still
  // warned about.
  builder.set("Swap Mode - Chinese", std::string("&cd")).set("x", std::nullopt);
  builder.set(std::nullopt, std::string("&cm1"));
  // setAll skips the number for &cm2 with a type warning, but keeps the null for &cd3 without a
  // warning.
  builder.setAll(kw::dict({{"&cd2", "two"}, {"&cd3", kNull}, {"&cm2", Value(5)}}));

  EXPECT_EQ(builder.get(std::string("&cd")), "Swap Mode - Chinese");
  EXPECT_EQ(builder.get(std::string("&cd2")), "two");
  EXPECT_EQ(builder.get(std::string("&cd3")), std::nullopt);  // null marker: no warning
  EXPECT_EQ(builder.get(std::string("&cm2")), std::nullopt);  // skipped by setAll
  EXPECT_EQ(
      builder.build(),
      kw::dict(
          {{"&cd", "Swap Mode - Chinese"}, {"&cm1", kNull}, {"&cd2", "two"}, {"&cd3", kNull}}));

  EXPECT_EQ(logger->count(kGAILogLevelWarning, "nil key not allowed in setString"), 1u);
  EXPECT_EQ(logger->count(kGAILogLevelWarning, "Unexpected value type: NSNumber"), 1u);
  EXPECT_EQ(logger->count(kGAILogLevelWarning, "Unexpected type in Builder: (null)"), 1u);
  // Exactly three warnings: one per refused key or unexpected value above.
  EXPECT_EQ(logger->entries().size(), 3u);
  EXPECT_EQ(GAIUsageTracker::getUsageSequence(), ".AAABCCCC");
}

// Products are numbered in the order added, and custom dimension 4 and metric 2 keep their indexes
// inside the product key. The action's revenue and checkout step go to &tr and &cos, and the
// promotion's null id stays as the marker.
TEST(GAIDictionaryBuilderTest, EcommerceRecordsFlattenToIndexedKeys) {
  auto logger = installRecordingLogger();
  GAIDictionaryBuilder builder;
  builder.set("event", std::string("&t"));
  auto first = std::make_shared<GAIEcommerceProduct>();
  first->setId("P1").setName("Serif").setPrice(Value(1.99)).setCustomDimension(4, "bold");
  auto second = std::make_shared<GAIEcommerceProduct>();
  second->setName("Sans").setQuantity(Value(3)).setCustomMetric(2, Value(7));
  auto promotion = std::make_shared<GAIEcommercePromotion>();
  promotion->setName("Spring").setCreative("banner").setId({});
  auto action = std::make_shared<GAIEcommerceProductAction>();
  action->setAction("purchase").setRevenue(Value(4.5)).setCheckoutStep(Value(2));
  builder.addProduct(first).addProduct(second).addPromotion(promotion).setProductAction(action);
  builder.addProduct(nullptr).addPromotion(nullptr);  // missing records are ignored

  auto impression = std::make_shared<GAIEcommerceProduct>();
  impression->setId("I1");
  // Impressions are grouped by list name: "A" becomes il1, and both "B" calls share il2 as pi1 and
  // pi2, with il2ls keeping the first source, "home". A null list name becomes il3 with an empty
  // name. The null product adds no list.
  builder.addProductImpression(impression, "A", "search");
  builder.addProductImpression(impression, "B", "home");
  builder.addProductImpression(impression, "B", "other source");
  builder.addProductImpression(impression, std::nullopt, std::nullopt);
  builder.addProductImpression(nullptr, "C", "never");

  const kw::Dictionary expected =
      kw::dict({
          {"&t", "event"},         {"&pa", "purchase"},  {"&tr", "4.5"},
          {"&cos", "2"},           {"&pr1id", "P1"},     {"&pr1nm", "Serif"},
          {"&pr1pr", "1.99"},      {"&pr1cd4", "bold"},  {"&pr2nm", "Sans"},
          {"&pr2qt", "3"},         {"&pr2cm2", "7"},     {"&promo1nm", "Spring"},
          {"&promo1cr", "banner"}, {"&promo1id", kNull}, {"&il1nm", "A"},
          {"&il1ls", "search"},    {"&il1pi1id", "I1"},  {"&il2nm", "B"},
          {"&il2ls", "home"},      {"&il2pi1id", "I1"},  {"&il2pi2id", "I1"},
          {"&il3nm", ""},          {"&il3pi1id", "I1"},  // empty source: no "ls" key
      });
  EXPECT_EQ(builder.build(), expected);

  // Product setters warn on a null key, with the setter's name in the message.
  first->setString("x", std::nullopt).setNumber(Value(1), std::nullopt);
  EXPECT_EQ(logger->count(kGAILogLevelWarning, "nil key not allowed in setString"), 1u);
  EXPECT_EQ(logger->count(kGAILogLevelWarning, "nil key not allowed in setNumber"), 1u);
}

// The nine targets come from gclid, dclid, gmob_t and the utm_ fields. Every target is written,
// either with the decoded value or with null, so the earlier &cs is replaced when the URL has no
// utm_source.
TEST(GAIDictionaryBuilderTest, CampaignParametersFromUrls) {
  const char* kTargets[] = {"&gclid", "&dclid", "&gmob_t", "&cs", "&cm",
                            "&cn",    "&ck",    "&cc",     "&ci"};
  struct Case {
    const char* text;
    std::map<std::string, std::string> set;
  };
  // Text without a scheme is read as a query, "+" decodes to a space, and percent escapes decode
  // as UTF-8. A field whose escape cannot be decoded stays null without affecting the others.
  const Case cases[] = {
      {"http://kernwell.example/?utm_source=x", {{"&cs", "x"}}},
      {"utm_source=news&utm_medium=email&utm_campaign=spring+sale",
       {{"&cs", "news"}, {"&cm", "email"}, {"&cn", "spring sale"}}},
      {"http://h/p?gclid=G&dclid=D&gmob_t=M&utm_source=s&utm_medium=m&utm_campaign=c"
       "&utm_term=t&utm_content=cc&utm_id=i&other=1",
       {{"&gclid", "G"},
        {"&dclid", "D"},
        {"&gmob_t", "M"},
        {"&cs", "s"},
        {"&cm", "m"},
        {"&cn", "c"},
        {"&ck", "t"},
        {"&cc", "cc"},
        {"&ci", "i"}}},
      {"http://h/p?utm_term=%E2%82%AC%26", {{"&ck", "€&"}}},
      {"http://h/p?utm_source=%zz&utm_id=ok", {{"&ci", "ok"}}},  // undecodable: left out
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GAIDictionaryBuilder builder;
    builder.set("old", std::string("&cs"));  // cleared when the URL has no utm_source
    builder.setCampaignParametersFromUrl(std::string(c.text));
    const kw::Dictionary built = builder.build();
    EXPECT_EQ(built.size(), 9u);
    for (const char* target : kTargets) {
      const auto expected = c.set.find(target);
      EXPECT_EQ(built.at(target), expected == c.set.end() ? kNull : Value(expected->second))
          << target;
    }
  }
}

// Keys are the prefix followed by the decimal index, with 0 and 200 both accepted. A null suffix
// gives the bare product key, and stripAmpersandIfPresent removes only one leading ampersand.
TEST(GAIDictionaryBuilderTest, KeyMakers) {
  EXPECT_EQ(GAIFields::contentGroupForIndex(5), "&cg5");
  EXPECT_EQ(GAIFields::customDimensionForIndex(200), "&cd200");
  EXPECT_EQ(GAIFields::customMetricForIndex(0), "&cm0");
  EXPECT_EQ(GAIEcommerceFields::productFieldForIndex(2, std::string("&nm")), "&pr2nm");
  EXPECT_EQ(GAIEcommerceFields::productFieldForIndex(2, std::nullopt), "&pr2");
  EXPECT_EQ(GAIEcommerceFields::productImpressionForList("&il1", 3, "id"), "&il1pi3id");
  EXPECT_EQ(GAIEcommerceFields::promotionForIndex(1, "&cr"), "&promo1cr");
  EXPECT_EQ(GAIEcommerceFields::stripAmpersandIfPresent("&&x"), "&x");
}

}  // namespace
