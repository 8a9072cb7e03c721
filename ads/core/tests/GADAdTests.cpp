// The ad model: reading the SDK core's "ad" dictionary into the three ad classes, the URL
// sets, the swipe settings, and ad types as values.
#include <gtest/gtest.h>

#include "AdsTestSupport.h"
#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Json.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

using kw::dict;

// Fixture on a device root. Every test starts on system 8.1 with the identifier manager already
// called, before any ad is built.
class GADAdTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Called only for its effect before any ad exists; its result is not kept.
    ads_testing::identifierManager();
    useSystem("8.1");
  }

  // Replaces the current profile with a default one that carries only this SystemVersion. It then
  // resets GADDevice and GADApplication so both are rebuilt against the new profile, and it must
  // run before the ad under test is constructed.
  static void useSystem(const char* version) {
    kw::DeviceProfile::setCurrent(kw::DeviceProfile().applying(dict({{"SystemVersion", version}})));
    GADDevice::resetForTesting();
    GADApplication::resetForTesting();
  }

  // Parses JSON text into a dictionary. A failed parse is reported with the text, and callers must
  // pass a JSON object because the value is read as a dictionary right away.
  static kw::Dictionary json(std::string_view text) {
    auto parsed = kw::parseJson(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return *parsed.value().asDictionary();
  }
};

// A default-constructed ad still owns a statistics object, but it has no swipe settings, which
// only come from a dictionary.
TEST_F(GADAdTest, AnEmptyAdScrollsAndHoldsNothing) {
  GADAd ad;
  EXPECT_TRUE(ad.isScrollEnabled());
  EXPECT_FALSE(ad.isMRAIDEnabled());
  EXPECT_EQ(ad.responseType(), 0u);
  EXPECT_EQ(ad.supportedOrientations(), 0);
  EXPECT_EQ(ad.reloadInterval(), 0);
  EXPECT_TRUE(ad.clickURLs().empty());
  EXPECT_FALSE(ad.adURL() || ad.adHTML() || ad.adBaseURL());
  ASSERT_NE(ad.statistics(), nullptr);
  EXPECT_EQ(ad.swipeToViewControllerConfigurations(), nullptr);
}

// One dictionary holding every key. HTML with a usable base URL wins, so "ad_url" is dropped, and
// "300x250" maps to the medium rectangle.
TEST_F(GADAdTest, ReadsAWholeDictionary) {
  GADAdBanner ad(json(R"({
    "ad_html": "<html>hi</html>", "ad_base_url": "https://ads.localhost/base/",
    "ad_url": "https://ads.localhost/ignored", "ad_size": "300x250",
    "orientation": "landscape", "ad_is_javascript": true,
    "ad_passback_url": "https://ads.localhost/passback", "debug_dialog": "look",
    "active_view": {"rate": 2}, "refresh_rate": 30,
    "click_urls": ["https://c.localhost/1", "https://c.localhost/1", "no url", 5],
    "impression_urls": ["https://i.localhost/1", "https://i.localhost/2"],
    "manual_impression_urls": "https://m.localhost/not-a-list"})"));
  EXPECT_EQ(ad.adHTML(), "<html>hi</html>");
  EXPECT_EQ(ad.adBaseURL(), "https://ads.localhost/base/");
  EXPECT_EQ(ad.adURL(), std::nullopt);
  EXPECT_EQ(ad.size(), kGADAdSizeMediumRectangle);
  // The orientation text "landscape" gives 3; the table below shows "portrait" giving 2 and
  // anything else giving 1.
  EXPECT_EQ(ad.supportedOrientations(), 3);
  EXPECT_TRUE(ad.hasAdNetworkJavaScript());
  EXPECT_EQ(ad.adNetworkPassbackURL(), "https://ads.localhost/passback");
  EXPECT_EQ(ad.debugDialog(), "look");
  EXPECT_EQ(ad.activeViewConfigurations(), dict({{"rate", 2}}));
  EXPECT_EQ(ad.refreshInterval(), 30);
  // Click URLs form a set. The duplicate collapses into one entry, and the non-URL text and the
  // number 5 are dropped.
  EXPECT_EQ(ad.clickURLs(), std::set<std::string>{"https://c.localhost/1"});
  EXPECT_EQ(ad.impressionURLs(),
            (std::set<std::string>{"https://i.localhost/1", "https://i.localhost/2"}));
  // A manual impression value that is a string rather than a list gives an empty set.
  EXPECT_TRUE(ad.manualImpressionURLs().empty());
  ASSERT_NE(ad.swipeToViewControllerConfigurations(), nullptr);
}

// Each row is one JSON ad, checked for the URL, HTML, orientation, refresh interval and size read
// from it.
TEST_F(GADAdTest, FieldRulesAsATable) {
  struct Row {
    const char* json;
    std::optional<std::string> adURL;
    bool hasHTML;
    int64_t orientation;
    double refresh;
    GADAdSize size;
  };
  // No readable size gives the zero size, kept as a custom size.
  constexpr GADAdSize kNoSize{{0, 0}, kGADAdSizeFlagCustom};
  // Across the rows, only "portrait" and "landscape" change the orientation from 1; "any",
  // "sideways" and even the number 3 give 1. The refresh rate counts only as a JSON number, and
  // fractions such as 12.5 are kept.
  const Row rows[] = {
      // A base URL that is not one: the ad is loaded from "ad_url", no HTML kept.
      {R"({"ad_html":"<b/>","ad_base_url":"::","ad_url":"https://a.localhost/x"})",
       "https://a.localhost/x", false, 1, 0, kNoSize},
      // Empty HTML counts as none.
      {R"({"ad_html":"","ad_base_url":"https://a.localhost/","ad_url":"https://a.localhost/y"})",
       "https://a.localhost/y", false, 1, 0, kNoSize},
      // HTML that is not text is none.
      {R"({"ad_html":7,"ad_base_url":"https://a.localhost/"})", std::nullopt, false, 1, 0, kNoSize},
      {R"({"orientation":"portrait","refresh_rate":12.5,"ad_size":"320x50"})", std::nullopt, false,
       2, 12.5, kGADAdSizeBanner},
      {R"({"orientation":"any"})", std::nullopt, false, 1, 0, kNoSize},
      {R"({"orientation":"sideways"})", std::nullopt, false, 1, 0, kNoSize},
      {R"({"orientation":3})", std::nullopt, false, 1, 0, kNoSize},
      // A refresh rate as text, even of digits, is no number.
      {R"({"refresh_rate":"30"})", std::nullopt, false, 1, 0, kNoSize},
      {R"({"ad_size":"123x45"})", std::nullopt, false, 1, 0, GADAdSize{{123, 45}, 1}},
  };
  // Each row builds a fresh banner from its own JSON, so no row affects another.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    GADAdBanner ad(json(row.json));
    EXPECT_EQ(ad.adURL(), row.adURL);
    EXPECT_EQ(ad.adHTML().has_value(), row.hasHTML);
    EXPECT_EQ(ad.supportedOrientations(), row.orientation);
    EXPECT_EQ(ad.refreshInterval(), row.refresh);
    EXPECT_EQ(ad.size(), row.size);
  }
}

TEST_F(GADAdTest, InterstitialTimeoutIsTakenOnlyAsANumber) {
  // The timeout is read only as a JSON number: 4.5 is kept, while the string "4" leaves it at 0.
  EXPECT_EQ(GADAdInterstitial(json(R"({"interstitial_timeout":4.5})")).interstitialTimeout(), 4.5);
  EXPECT_EQ(GADAdInterstitial(json(R"({"interstitial_timeout":"4"})")).interstitialTimeout(), 0);
}

// The JavaScript flag must be JSON true; the string "1" and the number 0 both count as false.
// Whenever the flag is false the passback URL is dropped even though it is present.
TEST_F(GADAdTest, PassbackIsKeptOnlyForAdNetworkJavaScript) {
  GADAd text(json(R"({"ad_is_javascript":"1","ad_passback_url":"https://p.localhost/"})"));
  EXPECT_FALSE(text.hasAdNetworkJavaScript());
  EXPECT_EQ(text.adNetworkPassbackURL(), std::nullopt);
  GADAd no(json(R"({"ad_is_javascript":0,"ad_passback_url":"https://p.localhost/"})"));
  EXPECT_EQ(no.adNetworkPassbackURL(), std::nullopt);
}

// The swipe block keeps its product ID as a raw value and keeps only rectangle entries that are
// complete dictionaries of numbers. Here {"x":"no"} and 7 are skipped, leaving one rectangle.
TEST_F(GADAdTest, SwipeSettingsAreReadWithTheirDefaults) {
  GADAd ad(json(R"({"swipe_to_viewcontroller":{
      "app_store_product_id": 42,
      "swipeable_rectangles": [{"x":1,"y":2,"width":3,"height":4}, {"x":"no"}, 7],
      "swipe_event_creative_metadata": {"k":"v"},
      "swipe_animation_transition_duration": 0.25}})"));
  const auto& swipe = ad.swipeToViewControllerConfigurations();
  ASSERT_NE(swipe, nullptr);
  EXPECT_EQ(swipe->swipeableInAppStoreProductID(), kw::Value(42));
  ASSERT_TRUE(swipe->swipeableRectangles());
  ASSERT_EQ(swipe->swipeableRectangles()->size(), 1u);
  EXPECT_EQ(swipe->swipeableRectangles()->front(), (kw::CGRect{{1, 2}, {3, 4}}));
  EXPECT_EQ(swipe->swipeEventCreativeMetadata(), dict({{"k", "v"}}));
  EXPECT_EQ(swipe->swipeAnimationTransitionDuration(), 0.25);

  // Any duration that is not a positive number, whether 0, -2, a string or null, falls back to
  // 1.0. Without a rectangles key the list is absent rather than empty.
  for (const char* duration : {"0", "-2", "\"fast\"", "null"}) {
    SCOPED_TRACE(duration);
    GADAd other(
        json(std::string(R"({"swipe_to_viewcontroller":{"swipe_animation_transition_duration":)") +
             duration + "}}"));
    ASSERT_NE(other.swipeToViewControllerConfigurations(), nullptr);
    EXPECT_EQ(other.swipeToViewControllerConfigurations()->swipeAnimationTransitionDuration(), 1.0);
    EXPECT_EQ(other.swipeToViewControllerConfigurations()->swipeableRectangles(), std::nullopt);
  }
}

TEST_F(GADAdTest, NoSwipeSettingsBeforeSystemSeven) {
  // Switching to 6.1 before the ad is built makes the swipe block be ignored entirely, leaving the
  // settings null.
  useSystem("6.1");
  GADAd ad(json(R"({"swipe_to_viewcontroller":{"app_store_product_id":1}})"));
  EXPECT_EQ(ad.swipeToViewControllerConfigurations(), nullptr);
}

// Ad types compare by kind and size. Two banners of one size match and hash alike, and
// interstitials match each other with hash 1.
TEST(GADAdTypeTest, EqualityHashAndText) {
  auto banner = GADAdType::bannerAdTypeForSize(kGADAdSizeBanner);
  auto sameBanner = GADAdType::bannerAdTypeForSize(kGADAdSizeBanner);
  auto smart = GADAdType::bannerAdTypeForSize(kGADAdSizeSmartBannerPortrait);
  auto interstitial = GADAdType::interstitialAdType();
  auto otherInterstitial = GADAdType::interstitialAdType();
  // An invalid banner size carries the interstitial's numbers, yet is a banner.
  auto invalidBanner = GADAdType::bannerAdTypeForSize(kGADAdSizeInvalid);

  EXPECT_TRUE(banner->isEqual(*sameBanner));
  EXPECT_EQ(banner->hash(), sameBanner->hash());
  EXPECT_FALSE(banner->isEqual(*smart));
  EXPECT_TRUE(interstitial->isEqual(*otherInterstitial));
  EXPECT_EQ(interstitial->hash(), 1u);
  // Checked in both directions, so equality holds whichever side is the invalid banner.
  EXPECT_FALSE(interstitial->isEqual(*invalidBanner));
  EXPECT_FALSE(invalidBanner->isEqual(*interstitial));

  EXPECT_TRUE(interstitial->isValid());
  // Validity follows the size, so the invalid banner is invalid even though its numbers match the
  // interstitial's.
  EXPECT_FALSE(invalidBanner->isValid());
  EXPECT_EQ(interstitial->description(), "GADAdType interstitial type");
  EXPECT_EQ(banner->description(), "GADAdType banner with size: kGADAdSizeBanner");
}

}  // namespace
