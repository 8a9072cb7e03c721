// The HTML adapter: a ready creative in its own web view, reported once something visible is
// drawn (checked on a ManualClock every 0.2 s, at most 101 times per load), or "no ad" when it
// navigates to the passback.
#include <cmath>

#include <gtest/gtest.h>

#include "MediationTestSupport.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMAdapterHTML.h"
#include "ads/mediation/GADMWebViewRenderedChecker.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"

namespace {

using mediation_testing::configFromJSON;
using mediation_testing::RecordingBridge;
using mediation_testing::RecordingConnector;

// A page of the web view's clear background with one red block of `width` × `height`.
std::string pageWithBlock(int width, int height) {
  // A zero margin puts the block in the top left corner, and the transparent background leaves the
  // rest of the page clear.
  return "<html><body style='margin:0;background:transparent'><div style='width:" +
         std::to_string(width) + "px;height:" + std::to_string(height) +
         "px;background:#ff0000'></div></body></html>";
}

TEST(GADMWebViewRenderedCheckerTest, TheShareCountsPixelsOfExactlyTheColour) {
  kw::RGBABitmap clear(10, 10);
  // Two of the four pixels become opaque red; the other two stay all zero, which is the clear
  // colour.
  kw::RGBABitmap halfRed(4, 1);
  for (size_t i = 0; i < 2; ++i) {
    halfRed.pixels[i * 4] = 255;
    halfRed.pixels[i * 4 + 3] = 255;
  }
  // A fully transparent pixel of any colour is the clear colour once premultiplied.
  kw::RGBABitmap whiteTransparent(2, 1);
  // The first pixel is white with alpha 0 and counts as clear; the second is opaque black, so the
  // share is half.
  whiteTransparent.pixels = {255, 255, 255, 0, 0, 0, 0, 255};
  struct Case {
    const char* name;
    const kw::RGBABitmap* image;
    kw::UIColor color;
    double share;
  };
  // Matching is by exact bytes: a colour with no matching byte, such as 0.1 red, finds no pixel at
  // all.
  const Case cases[] = {
      {"clear on clear", &clear, kw::UIColor::clearColor(), 1.0},
      {"red on clear", &clear, kw::UIColor::redColor(), 0.0},
      {"half red", &halfRed, kw::UIColor::redColor(), 0.5},
      {"half clear", &halfRed, kw::UIColor::clearColor(), 0.5},
      {"no byte is 0.1", &halfRed, kw::UIColor::colorWithRed(0.1, 0, 0, 1), 0.0},
      {"transparent white", &whiteTransparent, kw::UIColor::clearColor(), 0.5},
      {"a third is 85", &clear, kw::UIColor::colorWithWhite(1.0 / 3, 0), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(GADMWebViewRenderedChecker::percentOfImage(*c.image, c.color), c.share);
  }
  // An empty bitmap has no pixels, so the share is NaN rather than zero.
  EXPECT_TRUE(std::isnan(
      GADMWebViewRenderedChecker::percentOfImage(kw::RGBABitmap(), kw::UIColor::clearColor())));
}

class GADMAdapterHTMLTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdMediationClasses();
  }
  std::shared_ptr<GADMAdapterHTML> adapterWith(kw::Dictionary credentials) {
    connector_->credentialsValue = std::move(credentials);
    auto adapter = std::dynamic_pointer_cast<GADMAdapterHTML>(
        kw::ClassRegistry::classNamed(GADMAdapterHTML::kClassName)->create<GADMAdNetworkAdapter>());
    adapter->initWithGADMAdNetworkConnector(connector_);
    return adapter;
  }
  // Waits for the creative, then lets `checks` checks run.
  void check(const std::shared_ptr<GADMAdapterHTML>& adapter, int checks) {
    // Waits until the web view finishes loading. Each step then advances the manual clock by
    // kCheckInterval and drains the main loop, so one check runs per step.
    ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !adapter->webView()->isLoading(); }));
    for (int i = 0; i < checks; ++i) {
      clock_.advanceSeconds(GADMAdapterHTML::kCheckInterval);
      kw::testing::drainMain();
    }
  }

  kw::ScopedManualClock clock_;
  std::shared_ptr<RecordingConnector> connector_ = std::make_shared<RecordingConnector>();
};

TEST_F(GADMAdapterHTMLTest, ElevenPerCentPaintedReportsOnceAndTenPerCentNever) {
  struct Case {
    int width, height;  // of 320 × 50
    std::vector<std::string> events;
  };
  // The banner has 320 × 50 = 16000 pixels. 32 × 50 = 1600 is exactly 10 % and is never reported;
  // 44 × 40 = 1760 is 11 % and is reported.
  const Case cases[] = {
      {32, 50, {}},       // 10 %
      {44, 40, {"ad"}},   // 11 %
      {320, 50, {"ad"}},  // all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    connector_->events.clear();
    auto adapter = adapterWith({{"adxtym_html", pageWithBlock(c.width, c.height)}});
    adapter->getBannerWithSize(kGADAdSizeBanner);
    ASSERT_TRUE(adapter->webView());
    // The web view takes the banner's width.
    EXPECT_EQ(adapter->webView()->frame().size.width, 320);
    check(adapter, 5);
    EXPECT_EQ(connector_->events, c.events);
    // Checking stops once the ad is reported and keeps running while nothing is.
    EXPECT_EQ(adapter->isCheckingRendering(), c.events.empty());
  }
}

TEST_F(GADMAdapterHTMLTest, ABlankPageStopsAfter101ChecksAndTheWaterfallTimesOut) {
  kw::testing::LocalHttpServer server;
  server.on("GET", "/*", kw::testing::Reply{200, "", "text/plain", {}});
  GADEndpoints endpoints = GADEndpoints::current();
  endpoints.adEventServer = server.baseUrl();
  GADEndpoints::setForTesting(endpoints);
  auto bridge = std::make_shared<RecordingBridge>();
  auto manager = GADMAdManager::make();
  manager->setDelegate(bridge);
  // A 30-second network timeout, which the manual clock reaches further down.
  auto config = configFromJSON(R"({"ad_type": "banner",
      "settings": {"ad_network_timeout_millis": 30000},
      "ad_networks": [{"id": "tym", "adapters": ["GADMAdapterHTML"],
                       "data": {"adxtym_html": "<html><body></body></html>"}}]})");
  manager->mediateForAdType(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner), config);
  // Drains the main loop so the waterfall has made its requesting connector.
  kw::testing::drainMain();
  auto connector = manager->requestingConnector();
  ASSERT_TRUE(connector);
  auto adapter = std::dynamic_pointer_cast<GADMAdapterHTML>(connector->adapter());
  ASSERT_TRUE(adapter);
  // Still checking after 100 steps; the 101st step ends the checks.
  check(adapter, 100);
  EXPECT_TRUE(adapter->isCheckingRendering());
  check(adapter, 1);
  EXPECT_EQ(adapter->checkRenderingCount(), 101u);
  EXPECT_FALSE(adapter->isCheckingRendering());
  // Running out of checks reports nothing; the waterfall gives the network up only at its timeout.
  EXPECT_TRUE(bridge->events.empty());
  EXPECT_TRUE(manager->hasTimeoutTimer())
      << bridge->stats.adapterExitCodesParameter().value_or("-");
  // Moves the manual clock to the 30 000 ms timeout, which ends the waterfall.
  clock_.advanceSeconds(30);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !bridge->events.empty(); }));
  EXPECT_EQ(bridge->events, std::vector<std::string>{"failed 9"});
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests()[0].path, "/nofill");
  EXPECT_EQ(server.requests()[0].queryParameter("aec"), "3");
  manager->cancel();
  GADEndpoints::setForTesting(std::nullopt);
}

TEST_F(GADMAdapterHTMLTest, ACreativeThatNavigatesToThePassbackIsNoFill) {
  kw::testing::LocalHttpServer server;
  server.on("GET", "/*", kw::testing::Reply{200, "", "text/plain", {}});
  GADEndpoints endpoints = GADEndpoints::current();
  endpoints.adEventServer = server.baseUrl();
  GADEndpoints::setForTesting(endpoints);
  auto bridge = std::make_shared<RecordingBridge>();
  auto manager = GADMAdManager::make();
  manager->setDelegate(bridge);
  auto config = configFromJSON(R"({"ad_type": "banner", "ad_networks": [
      {"id": "tym", "adapters": ["GADMAdapterHTML"],
       "data": {"adxtym_html": "<html><body><script>location.href = 'passback://none';</script></body></html>"}}]})");
  manager->mediateForAdType(GADAdType::bannerAdTypeForSize(kGADAdSizeBanner), config);
  ASSERT_TRUE(kw::testing::spinMainUntil([&] { return !bridge->events.empty(); }));
  EXPECT_EQ(bridge->events, std::vector<std::string>{"failed 9"});
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests()[0].path, "/nofill");
  // The passback navigation ends this load as no fill, and the waterfall then reports its failure.
  EXPECT_EQ(server.requests()[0].queryParameter("aec"), "1");
  manager->cancel();
  GADEndpoints::setForTesting(std::nullopt);
}

TEST_F(GADMAdapterHTMLTest, CredentialsThatCannotLoadFailAtOnce) {
  struct Case {
    kw::Dictionary credentials;
    std::string event;
  };
  // A missing, empty or non-string HTML value gives one error. An empty or unparsable passback URL
  // gives its own error.
  const Case cases[] = {
      {{}, "failed com.dadoza.ads 2 Missing HTML in TYM response."},
      {{{"adxtym_html", ""}}, "failed com.dadoza.ads 2 Missing HTML in TYM response."},
      {{{"adxtym_html", 5}}, "failed com.dadoza.ads 2 Missing HTML in TYM response."},
      {{{"adxtym_html", "<p>x</p>"}, {"adxtym_passback_url", ""}},
       "failed com.dadoza.ads 2 Empty passback URL in TYM response."},
      {{{"adxtym_html", "<p>x</p>"}, {"adxtym_passback_url", "http://[bad"}},
       "failed com.dadoza.ads 2 Invalid passback URL in TYM response."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    connector_->events.clear();
    auto adapter = adapterWith(c.credentials);
    adapter->getBannerWithSize(kGADAdSizeBanner);
    EXPECT_EQ(connector_->events, std::vector<std::string>{c.event});
    // A load that fails up front leaves no rendering check running.
    EXPECT_FALSE(adapter->isCheckingRendering());
  }
  connector_->events.clear();
  auto adapter = adapterWith({{"adxtym_html", "<p>x</p>"}});
  // Interstitials are refused both on request and on present, giving two identical failures.
  adapter->getInterstitial();
  adapter->presentInterstitialFromRootViewController(nullptr);
  EXPECT_EQ(connector_->events,
            std::vector<std::string>(
                2, "interstitial failed com.dadoza.ads 0 Interstitials not supported."));
}

TEST_F(GADMAdapterHTMLTest, NavigationsToThePassbackFailTheLoadOnce) {
  struct Case {
    const char* passback;  // nullptr: none
    const char* navigation;
    bool allowed;
    bool fails;
  };
  // Without a passback URL, any "passback:" scheme counts, in any case. With one, the host is
  // compared without case, and a trailing slash or a query makes no difference; another path or
  // host is let through. An empty navigation is neither allowed nor a failure.
  const Case cases[] = {
      {nullptr, "passback://anything", false, true},
      {nullptr, "PASSBACK:x", false, true},
      {nullptr, "http://pb.localhost/none", true, false},
      {"http://pb.localhost/none/", "http://pb.localhost/none", false, true},
      {"http://pb.localhost/none", "http://PB.localhost/none/?q=1", false, true},
      {"http://pb.localhost/none", "http://pb.localhost/other", true, false},
      {"http://pb.localhost/none", "http://other.localhost/none", true, false},
      {"http://pb.localhost/", "http://pb.localhost", false, true},
      {"http://pb.localhost/none", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.passback ? c.passback : "(none)") + " " + c.navigation);
    connector_->events.clear();
    kw::Dictionary credentials{{"adxtym_html", "<p>x</p>"}};
    if (c.passback) credentials["adxtym_passback_url"] = c.passback;
    auto adapter = adapterWith(credentials);
    adapter->getBannerWithSize(kGADAdSizeBanner);
    kw::URLRequest request;
    request.url = c.navigation;
    auto& webView = *adapter->webView();
    // Returns whether the web view may follow the navigation; a passback is refused.
    EXPECT_EQ(adapter->webViewShouldStartLoadWithRequest(webView, request,
                                                         kw::UIWebViewNavigationTypeLinkClicked),
              c.allowed);
    EXPECT_EQ(connector_->events,
              c.fails
                  ? std::vector<std::string>{"failed com.dadoza.ads 1 Ad network returned no ad."}
                  : std::vector<std::string>{});
    // A failed load stops its rendering checks.
    EXPECT_EQ(adapter->isCheckingRendering(), !c.fails);
    // A second passback of the same load, or one from another web view, says nothing more.
    connector_->events.clear();
    request.url = "passback://again";
    kw::UIWebView stranger;
    // A navigation from a web view other than the adapter's is refused and reports nothing.
    EXPECT_FALSE(adapter->webViewShouldStartLoadWithRequest(stranger, request,
                                                            kw::UIWebViewNavigationTypeOther));
    EXPECT_TRUE(connector_->events.empty());
    // After a failure, a second passback from the adapter's own web view is refused without a
    // second report.
    if (c.fails) {
      EXPECT_FALSE(adapter->webViewShouldStartLoadWithRequest(webView, request,
                                                              kw::UIWebViewNavigationTypeOther));
      EXPECT_TRUE(connector_->events.empty());
    }
  }
}

TEST_F(GADMAdapterHTMLTest, APassbackAfterTheBannerWasShownIsRefusedSilently) {
  auto adapter = adapterWith({{"adxtym_html", pageWithBlock(320, 50)}});
  adapter->getBannerWithSize(kGADAdSizeBanner);
  check(adapter, 1);
  ASSERT_EQ(connector_->events, std::vector<std::string>{"ad"});
  kw::URLRequest request;
  request.url = "passback://late";
  // Once the banner has been reported, a passback is refused but not reported as no fill.
  EXPECT_FALSE(adapter->webViewShouldStartLoadWithRequest(*adapter->webView(), request,
                                                          kw::UIWebViewNavigationTypeOther));
  EXPECT_EQ(connector_->events, std::vector<std::string>{"ad"});
  // A new load has its own result and its own checks.
  adapter->getBannerWithSize(kGADAdSizeBanner);
  // A new getBannerWithSize resets the check count to zero.
  EXPECT_EQ(adapter->checkRenderingCount(), 0u);
  check(adapter, 1);
  EXPECT_EQ(connector_->events, (std::vector<std::string>{"ad", "ad"}));
}

}  // namespace
