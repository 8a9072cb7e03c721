/*
 * Tests GAIHitUtil's helpers: gaHash, walked backwards one user-perceived character at a time;
 * language and country strings from the preferred languages and locale; device facts read from the
 * current kw::DeviceProfile; elapsed milliseconds between dates; client id generation; and the
 * idfa hash.
 */
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAIHitUtil.h"
#include "platform/device/DeviceProfile.h"

namespace {

TEST(GAIHitUtilTest, GaHashWalksBackwardsByUserPerceivedCharacters) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // The empty string hashes to 1, and a single step of character c gives c * 16385, so "a" gives
  // 97 * 16385 = 1589345.
  const Case cases[] = {
      {"", 1},
      {"a", 'a' * 16385u},
      {"ab", 104356048},
      {"35009a79-1a05-49d7-b876-2b884d0f825b", 217089748},
      {"e\u0301", 'e' * 16385u},  // a letter with its combining accent is one step
      {"xe\u0301", 107878795},
      {"\U0001F600", 907024397},  // one step: the first UTF-16 unit only
      {"a\U0001F600", 69092225},
      {"\U0001F1EB\U0001F1F7", 907008012},  // a flag: two regional indicators, one step
  };
  for (const Case& c : cases) EXPECT_EQ(GAIHitUtil::gaHash(c.text), c.expected) << c.text;
}

// Bytes that are not UTF-8 hash as the replacement character they decode to.
TEST(GAIHitUtilTest, GaHashReadsMalformedBytesAsReplacementCharacters) {
  EXPECT_EQ(GAIHitUtil::gaHash("\xff\xfe"), GAIHitUtil::gaHash("\uFFFD\uFFFD"));
  // A lead byte cut off at the end decodes to one replacement character as well.
  EXPECT_EQ(GAIHitUtil::gaHash("a\xc3"), GAIHitUtil::gaHash("a\uFFFD"));
}

TEST(GAIHitUtilTest, LanguageAndCountry) {
  // The first preferred language is lowered; an empty list falls back to "en".
  EXPECT_EQ(GAIHitUtil::systemLanguageFromLanguages({"en-GB", "fr"}), "en-gb");
  EXPECT_EQ(GAIHitUtil::systemLanguageFromLanguages({}), "en");
  // The country is the last part split on _ or - after any @ suffix is dropped, lowered; a bare
  // language or an empty id gives an empty country, so "de_DE@calendar=x" yields "de".
  const std::pair<const char*, const char*> locales[] = {
      {"en_GB", "gb"},
      {"fr-CA", "ca"},
      {"zh_Hant_TW", "tw"},
      {"es_419", "419"},
      {"de_DE@calendar=x", "de"},
      {"ja", ""},
      {"", ""},
  };
  for (const auto& [locale, country] : locales) {
    EXPECT_EQ(GAIHitUtil::systemCountryFromLocale(locale), country) << locale;
  }
}

// Sets a profile as the current device and clears it at the end so it does not carry into other
// tests.
TEST(GAIHitUtilTest, DeviceFactsComeFromTheDeviceProfile) {
  kw::DeviceProfile profile;
  profile.screenWidth = 414.9;
  profile.screenHeight = 896.2;
  profile.preferredLanguages = {"pt-BR", "en"};
  profile.localeIdentifier = "pt_BR";
  profile.model = "iPad";
  profile.systemName = "iPhone OS";
  profile.systemVersion = "7.1.2";
  kw::DeviceProfile::setCurrent(profile);
  // Sizes are truncated, not rounded: 414.9 by 896.2 gives 414x896.
  EXPECT_EQ(GAIHitUtil::systemScreenResolution(), "414x896");
  EXPECT_EQ(GAIHitUtil::systemLanguage(), "pt-br");
  EXPECT_EQ(GAIHitUtil::systemCountry(), "br");
  EXPECT_EQ(GAIHitUtil::userAgentString(),
            "DadozaAnalytics/3.10 (iPad; U; CPU iPhone OS 7.1.2 like Mac OS X; pt-br-br)");
  EXPECT_EQ(GAIHitUtil::systemScreenColorDepth(), "24-bit");
  kw::DeviceProfile::setCurrent(std::nullopt);
}

TEST(GAIHitUtilTest, MillisecondsElapsedTruncatesTowardZero) {
  const kw::Date start{1000.0};
  // Truncation toward zero: 1.2345 s gives 1234, half a millisecond before the start gives 0, an
  // end before the start gives a negative count, and a span too large for int64 stays at
  // INT64_MAX.
  EXPECT_EQ(GAIHitUtil::millisecondsElapsedFromTo(start, kw::Date{1001.2345}), 1234);
  EXPECT_EQ(GAIHitUtil::millisecondsElapsedFromTo(start, kw::Date{999.9995}), 0);
  EXPECT_EQ(GAIHitUtil::millisecondsElapsedFromTo(kw::Date{1001.5}, start), -1500);
  EXPECT_EQ(GAIHitUtil::millisecondsElapsedFromTo(start, kw::Date{1e300}), INT64_MAX);
}

TEST(GAIHitUtilTest, ClientIdsAreFreshLowerCaseUuids) {
  // Lower-case version 4 UUIDs; a hundred calls must give a hundred distinct ids.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = GAIHitUtil::generateClientId();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GAIHitUtilTest, HashIdfaIsTheMd5OfIdentifierColonClientId) {
  const std::string idfa = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  const std::string cid = "35009a79-1a05-49d7-b876-2b884d0f825b";
  EXPECT_EQ(GAIHitUtil::hashIdfaClientId(idfa, cid), "b77016accfd6fdef66f971a1f5745cbd");
  EXPECT_EQ(GAIHitUtil::hashIdfaClientId(idfa, cid), GAIHitUtil::hashIdfaClientId(idfa, cid));
  EXPECT_NE(GAIHitUtil::hashIdfaClientId(idfa, cid), GAIHitUtil::hashIdfaClientId(idfa, "other"));
}

}  // namespace
