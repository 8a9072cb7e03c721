// URL helpers (appending before the fragment and the click destination, query reading, the
// library's servers) and keyword templates (one pass and stepwise agreeing).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/util/GADKeywordTemplate.h"
#include "ads/core/util/GADURLUtilities.h"
#include "platform/testing/LogCapture.h"

namespace {

TEST(GADURLUtilitiesTest, AppendedPairsLandBeforeTheFragmentAndTheDestination) {
  struct Case {
    const char* url;
    kw::Dictionary pairs;
    std::optional<std::string> expected;
  };
  // A trailing "?" or stray "&" adds no empty pair, an empty value leaves the bare key, values are
  // percent-escaped, and a text that is no URL or a key with a space gives nullopt.
  const Case cases[] = {
      {"http://h.localhost/p", kw::dict({{"unique", 123}}), "http://h.localhost/p?unique=123"},
      {"http://h.localhost/p?a=1", kw::dict({{"unique", 123}}),
       "http://h.localhost/p?a=1&unique=123"},
      {"http://h.localhost/p?", kw::dict({{"k", "v"}}), "http://h.localhost/p?k=v"},
      {"http://h.localhost/p#top", kw::dict({{"k", "v"}}), "http://h.localhost/p?k=v#top"},
      {"http://h.localhost/p?a=1#x&adurl=y", kw::dict({{"k", "v"}}),
       "http://h.localhost/p?a=1&k=v#x&adurl=y"},
      {"https://c.localhost/aclk?sa=l&adurl=https://d.localhost/?q=1#f",
       kw::dict({{"nb", "1"}, {"cb", "2"}}),
       "https://c.localhost/aclk?sa=l&cb=2&nb=1&adurl=https://d.localhost/?q=1#f"},
      {"https://c.localhost/aclk?&adurl=https://d.localhost/", kw::dict({{"nb", "1"}}),
       "https://c.localhost/aclk?nb=1&adurl=https://d.localhost/"},
      {"http://h.localhost/p?a=1", kw::dict({{"empty", ""}, {"s", "a b&c=d/"}}),
       "http://h.localhost/p?a=1&empty&s=a%20b%26c%3Dd%2F"},
      {"not a url", kw::dict({{"k", "v"}}), std::nullopt},
      {"http://h.localhost/p", kw::dict({{"bad key", "v"}}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gad_appendQueryParameters(c.url, c.pairs), c.expected) << c.url;
  }
  // With no value only the key is appended.
  EXPECT_EQ(gad_appendQueryValue("http://h.localhost/", std::nullopt, "k"),
            "http://h.localhost/?k");
}

TEST(GADURLUtilitiesTest, ReadingQueriesAndPaths) {
  // Values come back as written, not decoded; a second "=" in the value or a missing query gives
  // nullopt.
  EXPECT_EQ(gad_parameterValueForKey("http://h.localhost/?slotname=abc&x=1", "slotname"), "abc");
  EXPECT_EQ(gad_parameterValueForKey("http://h.localhost/?slotname=a=b", "slotname"), std::nullopt);
  EXPECT_EQ(gad_parameterValueForKey("http://h.localhost/?s=a%20b", "s"), "a%20b");
  EXPECT_EQ(gad_parameterValueForKey("http://h.localhost/", "s"), std::nullopt);

  // "A" and "a" meet once lowercased and the later 2 wins; ";" also splits pairs, values are
  // decoded, and "bad=%FF" and the bare "c" are dropped.
  EXPECT_EQ(kw::Value(gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(
                "gmsg://h/m?A=1;b=x%20y&a=2&bad=%FF&c", true)),
            kw::Value(kw::dict({{"a", "2"}, {"b", "x y"}})));
  // Without lowercasing the two keys stay apart.
  EXPECT_EQ(kw::Value(gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(
                "gmsg://h/m?A=1&a=2", false)),
            kw::Value(kw::dict({{"A", "1"}, {"a", "2"}})));

  // The second and third path segments; a path with fewer than three gives nullopt.
  EXPECT_EQ(gad_impressionTicket("http://h.localhost/a/b/c"), "b/c");
  EXPECT_EQ(gad_impressionTicket("http://h.localhost/a/b/c/d"), "b/c");
  EXPECT_EQ(gad_impressionTicket("http://h.localhost/a/b"), std::nullopt);
  // The query stays; only the fragment goes.
  EXPECT_EQ(gad_absoluteStringWithoutFragmentComponent("http://h.localhost/p?q#frag"),
            "http://h.localhost/p?q");
  EXPECT_EQ(gad_absoluteStringWithoutFragmentComponent("http://h.localhost/p"),
            "http://h.localhost/p");

  // The last argument makes the match case-sensitive.
  EXPECT_TRUE(gad_isHostEqualToString("http://Ads.Localhost/", "ads.localhost", false));
  EXPECT_FALSE(gad_isHostEqualToString("http://Ads.Localhost/", "ads.localhost", true));
  EXPECT_TRUE(gad_isSchemeEqualToString("HTTPS://h.localhost/", "https", false));
  EXPECT_FALSE(gad_isSchemeEqualToString("HTTPS://h.localhost/", "https", true));
  // A mediation URL needs a query after "/mads/mediate".
  EXPECT_TRUE(gad_isMediationURL("https://h.localhost/mads/mediate?x=1"));
  EXPECT_FALSE(gad_isMediationURL("https://h.localhost/mads/mediate"));
}

// The servers are read from the environment, so a setenv acts on the next check; the ad server
// must be https, while the publisher ad server may be plain http.
TEST(GADURLUtilitiesTest, TheLibrarysServersComeFromConfiguration) {
  EXPECT_TRUE(gad_isSDKJavaScriptURL(
      "https://ads.dadoza.localhost/mads/static/sdk/native/sdk-core-v40.html"));
  EXPECT_FALSE(gad_isSDKJavaScriptURL(
      "http://ads.dadoza.localhost/mads/static/sdk/native/sdk-core-v40.html"));
  EXPECT_TRUE(gad_isXFPURL("https://pubads.dadoza.localhost/gampad/ads?x=1"));
  EXPECT_FALSE(gad_isXFPURL("https://ads.dadoza.localhost/"));

  setenv("DadozaAdServer", "https://127.0.0.1:8443/", 1);
  setenv("DadozaPublisherAdServer", "http://pub.test.localhost", 1);
  EXPECT_TRUE(
      gad_isSDKJavaScriptURL("https://127.0.0.1:8443/mads/static/sdk/native/sdk-core-v40.html"));
  EXPECT_TRUE(gad_isXFPURL("http://pub.test.localhost/x"));
  {
    kw::testing::LogCapture log;
    // A non-https ad server is refused and logged, and the built-in one stays.
    setenv("DadozaAdServer", "http://plain.localhost", 1);
    EXPECT_EQ(GADEndpoints::current().adServer, "https://ads.dadoza.localhost");
    EXPECT_TRUE(log.contains("the ad server must be an https URL"));
  }
  // Unset so later tests see the built-in servers.
  unsetenv("DadozaAdServer");
  unsetenv("DadozaPublisherAdServer");
}

// Fills the template both ways and checks they agree.
std::string fillBothWays(std::string_view text, const GADKeywordValues& values) {
  // Stepwise: each value has its "@" doubled before it goes in, so a filled-in "@other@" is not
  // filled again; unfilled keywords are removed before "@@" turns back into "@", so escaped text
  // survives the removal.
  std::string stepwise(text);
  for (const auto& [name, value] : values) {
    gad_replaceAtQuotedKeywordPattern(stepwise, name, gad_escapeAts(value));
  }
  gad_removeAtQuotedKeywords(stepwise);
  gad_unescapeAts(stepwise);
  // The one pass must match the stepwise result for every case.
  const std::string onePass = GADFillKeywordTemplate(text, values);
  EXPECT_EQ(stepwise, onePass) << text;
  return onePass;
}

TEST(GADKeywordTemplateTest, FillingRemovingAndUnescaping) {
  struct Case {
    const char* text;
    GADKeywordValues values;
    const char* expected;
  };
  // "@@" escapes an "@", so "x@@kw@@y" gives "x@kw@y"; "$1" and "\0" stay literal; "@@@kw@@@"
  // reads as escape, keyword, escape; "@a@@b@" is two keywords; a lone "@" stays.
  const Case cases[] = {
      {"x@kw@y", {{"kw", "5"}}, "x5y"},
      {"x@@kw@@y", {{"kw", "5"}}, "x@kw@y"},
      {"x@other@y", {{"kw", "5"}}, "xy"},
      {"x@kw@y", {{"kw", "$1$2\\0"}}, "x$1$2\\0y"},
      {"a@kw@b@kw@c", {{"kw", "1"}}, "a1b1c"},
      {"p=@price@&m=@@", {{"price", "@other@"}, {"other", "no"}}, "p=@other@&m=@"},
      {"@@@kw@@@", {{"kw", "v"}}, "@v@"},
      {"@a@@b@", {{"a", "1"}, {"b", "2"}}, "12"},
      {"@a@@b@", {{"b", "2"}}, "2"},
      {"mail@host", {}, "mail@host"},
      {"trailing@", {}, "trailing@"},
      {"@@", {}, "@"},
      {"@unfilled@ and @@lit@@", {}, " and @lit@"},
  };
  for (const Case& c : cases) EXPECT_EQ(fillBothWays(c.text, c.values), c.expected) << c.text;

  // Filling alone keeps escapes as they are; missing arguments change nothing.
  std::string text = "x@@kw@@y";
  gad_replaceAtQuotedKeywordPattern(text, "kw", "5");
  EXPECT_EQ(text, "x@@kw@@y");
  text = "x@kw@y";
  gad_replaceAtQuotedKeywordPattern(text, std::nullopt, "5");
  gad_replaceAtQuotedKeywordPattern(text, "kw", std::nullopt);
  EXPECT_EQ(text, "x@kw@y");
  text = "a@@@b";
  // Escapes pair from the left, so "@@@" leaves one "@" unpaired.
  gad_unescapeAts(text);
  EXPECT_EQ(text, "a@@b");
  EXPECT_EQ(gad_escapeAts("a@b@@"), "a@@b@@@@");
  // Only one trailing "/" comes off.
  EXPECT_EQ(gad_stripTrailingSlash("http://h/"), "http://h");
  EXPECT_EQ(gad_stripTrailingSlash("http://h//"), "http://h/");
  EXPECT_EQ(gad_stripTrailingSlash("http://h"), "http://h");
}

TEST(GADKeywordTemplateTest, FindingKeywordsGivesWhereEachStands) {
  struct Found {
    size_t offset;
    std::string name;
    bool operator==(const Found&) const = default;
  };
  struct Case {
    const char* text;
    std::vector<Found> expected;
  };
  // Only "kw" and "x" are keywords here.
  const auto isKeyword = [](std::string_view name) { return name == "kw" || name == "x"; };
  // In "@@@kw@@@x@" the "@@" at 6 is an escape, so "x@" has no opening; in "@other@kw@" the
  // closing "@" of other opens kw at 6, while in "@other@@kw@" the "@@" is an escape and nothing
  // is found.
  const Case cases[] = {
      {"a@kw@b", {{1, "kw"}}},
      {"@kw@@x@", {{0, "kw"}, {4, "x"}}},
      {"@kw@@@@x@", {{0, "kw"}, {6, "x"}}},
      {"@@@kw@@@x@", {{2, "kw"}}},
      {"@other@kw@", {{6, "kw"}}},
      {"@other@@kw@", {}},
      {"@@kw@@ and @kw", {}},
  };
  for (const Case& c : cases) {
    std::vector<Found> found;
    for (const GADKeywordOccurrence& keyword : GADFindKeywords(c.text, isKeyword)) {
      found.push_back({keyword.offset, std::string(keyword.name)});
      // The span from offset to end() is exactly "@name@".
      EXPECT_EQ(std::string_view(c.text).substr(keyword.offset, keyword.end() - keyword.offset),
                "@" + found.back().name + "@")
          << c.text;
    }
    EXPECT_EQ(found, c.expected) << c.text;
  }
}

}  // namespace
