// Vodira Dira of rendered ads on a manual clock: every sample of a banner in a window reaches
// the slot's own SDK core page as DEZE_updateActiveView, the last one marked "u" when the banner
// goes, after which nothing samples and nothing keeps the slot alive; an interstitial is
// sampled while its screen is up, once more as it goes, and reports "u" when it is let go.
#include "AdRoadTestSupport.h"

#include "ads/core/public/GADInterstitial.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "ads/creative/GADWebAppViewController.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITransition.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

// Tells which web views said their Vodira Dira visibility changed.
class VisibilityObserver : public GADWebViewActiveViewMonitoring {
 public:
  // Reads the visibility back from the web view at notification time, so each entry is the value
  // after that change, in the order the changes arrived.
  void webViewDidChangeActiveViewVisibility(GADWebView& webView) override {
    told.push_back(webView.activeViewVisibility());
  }
  std::vector<bool> told;
};

// The page comes straight from the shared SDK core controller, not from a slot, and its messages
// are sent from inside the page with DEZE_send; delivery is asynchronous, hence each wait before
// checking.
TEST_F(AdRoadTest, AnSDKCorePagesVodiraDiraMessagesReachItsWebViewAndItsObserver) {
  std::shared_ptr<GADSDKCoreWebView> page =
      GADSDKCoreController::sharedInstance()->nextSDKCoreWebView();
  ASSERT_TRUE(waitFor([&] { return page->state() == GADSDKCoreState::Loaded; }));
  auto observer = std::make_shared<VisibilityObserver>();
  page->webView()->setActiveViewObserver(observer);
  page->webView()->stringByEvaluatingJavaScriptFromString(
      "DEZE_send('visibilityChanged', {isVisible: '1'})");
  ASSERT_TRUE(waitFor([&] { return observer->told.size() == 1; }));
  EXPECT_TRUE(page->webView()->activeViewVisibility());
  page->webView()->stringByEvaluatingJavaScriptFromString(
      "DEZE_send('visibilityChanged', {isVisible: 'true'})");
  // The string 'true' is not the '1' the handler accepts, so this second notification is expected
  // to turn visibility off and the observer ends with {true, false}.
  ASSERT_TRUE(waitFor([&] { return observer->told.size() == 2; }));
  EXPECT_EQ(observer->told, (std::vector<bool>{true, false}));

  EXPECT_FALSE(page->webView()->activeViewUnloadPingReceived());
  // The unload ping changes nothing but this flag, so waiting on the flag is the only sign the
  // message got through.
  page->webView()->stringByEvaluatingJavaScriptFromString("DEZE_send('untrackActiveViewUnit', {})");
  ASSERT_TRUE(waitFor([&] { return page->webView()->activeViewUnloadPingReceived(); }));
}

TEST_F(AdRoadTest, ABannerOnScreenReportsEverySampleAndAFinalOneWhenItGoes) {
  // Timers run on the manual clock, so samples happen only when the test advances it and pumps the
  // main run loop.
  kw::ScopedManualClock clock;
  kw::UIApplication::sharedApplication()->becomeActive();
  // A single one-second sampling interval, which the loop below relies on to get exactly one new
  // sample per advanced second.
  server_->setConstants({{"active_view_sampling_intervals", "[1]"}});
  auto window = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
  window->makeKeyAndVisible();

  Banner banner = makeBanner();
  window->addSubview(banner.view);
  banner.view->loadRequest(GADRequest::request());
  // Waiting for the fetch lets the slot have a request under way; the ad is then handed to the
  // slot directly instead of coming from the server.
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML("<html><head><title>Seen ad</title></head><body>ad</body></html>");
  ad->setAdBaseURL(server_->server().url("/creative/"));
  ad->setResponseType(kGADAdResponseTypeHTML);
  // The "tos" entry is expected back in every unit as activeViewJSON.tos.
  ad->setActiveViewConfigurations(kw::Dictionary{{"tos", "1"}});
  // A weak pointer keeps the test from holding the slot alive, so slot.expired() later shows that
  // nothing else does.
  std::weak_ptr<GADSlot> slot = banner.view->slot();
  slot.lock()->adFetcherDidFetchAd(ad);
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  ASSERT_EQ(banner.delegate->events, std::vector<std::string>{"received"});

  std::shared_ptr<GADSDKCoreWebView> page = slot.lock()->SDKCoreWebView();
  ASSERT_TRUE(page);
  // Each unit below is expected to carry this same 1 as its hashCode.
  EXPECT_EQ(slot.lock()->activeViewMonitorSequenceNumber(), 1u);
  // The first sample at once, then one a second.
  for (int second = 0; second < 2; ++second) {
    // Advancing only makes timers due; the pump runs them. One sample at load plus one per
    // advanced second gives the three units awaited next.
    clock.advanceSeconds(1);
    kw::RunLoop::main().pump();
  }
  // Waiting for at least three and then asserting exactly three catches an extra sample as well as
  // a missing one.
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 3; }));
  std::vector<kw::Value> units = unitsReceivedBy(*page);
  ASSERT_EQ(units.size(), 3u);
  for (const kw::Value& unit : units) {
    EXPECT_EQ(unit["isVisible"].stringValue(), "1");
    EXPECT_EQ(unit["isSubViewOfVisibleWindow"].stringValue(), "1");
    EXPECT_EQ(unit["adFormat"].stringValue(), "banner_mb");
    EXPECT_EQ(unit["hashCode"].integerValue(), 1);
    EXPECT_EQ(unit["activeViewJSON"]["tos"].stringValue(), "1");
    // The banner sits at the window's left edge and is 320 wide, so its box runs from 0 to 320.
    EXPECT_EQ(unit["adBox"]["left"].doubleValue(), 0);
    EXPECT_EQ(unit["adBox"]["right"].doubleValue(), 320);
    EXPECT_TRUE(unit["doneReasonCode"].isNull());
  }
  // Timestamps come from the manual clock: the first unit is taken before any advance, the third
  // two seconds later.
  EXPECT_LT(units[0]["timestamp"].integerValue(), units[2]["timestamp"].integerValue());

  // Taken off the screen: one more sample, not visible; then the banner goes.
  banner.view->removeFromSuperview();
  // This drops the test's last strong reference to the banner view; the slot is expected to expire
  // at once, with its final reports still reaching the page.
  banner.view.reset();
  EXPECT_TRUE(slot.expired());
  // Five units: the three visible ones, one invisible sample for the removal, and the final one
  // marked "u".
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 5; }));
  units = unitsReceivedBy(*page);
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[3]["isVisible"].stringValue(), "0");
  EXPECT_TRUE(units[3]["doneReasonCode"].isNull());
  EXPECT_EQ(units[4]["doneReasonCode"].stringValue(), "u");
  // Nothing samples any more.
  clock.advanceSeconds(5);
  // Five more seconds would give five more units if any sampling timer had survived the banner.
  kw::RunLoop::main().pump();
  EXPECT_EQ(unitsReceivedBy(*page).size(), 5u);
}

TEST_F(AdRoadTest, AnInterstitialShownForSecondsReportsVisibleSamplesAndALastOneAsItGoes) {
  kw::ScopedManualClock clock;
  // Moves the manual clock and pumps the main run loop so every timer that came due runs before
  // the next check.
  auto advance = [&](double seconds) {
    clock.advanceSeconds(seconds);
    kw::RunLoop::main().pump();
  };
  kw::UIApplication::sharedApplication()->becomeActive();
  server_->setConstants({{"active_view_sampling_intervals", "[1]"}});
  // Gives the root view controller a full-screen stage so the interstitial can be presented from
  // it.
  FullScreenStage stage(root_, kw::UIScreen::mainScreen()->bounds());

  auto interstitial = GADInterstitial::make();
  auto delegate = std::make_shared<RecordingInterstitialDelegate>();
  interstitial->setAdUnitID("unit/interstitial");
  interstitial->setDelegate(delegate);
  interstitial->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  auto ad = std::make_shared<GADAdInterstitial>();
  ad->setAdHTML("<html><body>interstitial</body></html>");
  ad->setAdBaseURL(server_->server().url("/creative/"));
  ad->setResponseType(kGADAdResponseTypeHTML);
  ad->setActiveViewConfigurations(kw::Dictionary{{"tos", "1"}});
  // The interstitial's own slot receives the ad directly, as with the banner above.
  interstitial->slot()->adFetcherDidFetchAd(ad);
  ASSERT_TRUE(waitFor([&] { return !delegate->events.empty(); }));
  ASSERT_EQ(delegate->events, std::vector<std::string>{"received"});
  std::shared_ptr<GADSDKCoreWebView> page = interstitial->slot()->SDKCoreWebView();
  ASSERT_TRUE(page);
  // Loaded off screen: one sample, not visible, and no schedule yet.
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() == 1; }));
  // Three seconds with no new unit show that no sampling schedule runs while the interstitial is
  // loaded but not on screen.
  advance(3);
  EXPECT_EQ(unitsReceivedBy(*page).size(), 1u);
  EXPECT_EQ(unitsReceivedBy(*page)[0]["isVisible"].stringValue(), "0");

  interstitial->presentFromRootViewController(root_);
  auto controller =
      std::dynamic_pointer_cast<GADWebAppViewController>(root_->presentedViewController());
  ASSERT_TRUE(controller);
  // Waiting out the modal transition lets the presented controller reach the appeared state, which
  // the next assertion requires.
  advance(kw::UITransition::kModalDuration);
  ASSERT_TRUE(controller->hasViewAppeared());
  // Three advanced seconds on screen add three units to the one taken off screen, four in all.
  for (int second = 0; second < 3; ++second) advance(1);
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 4; }));
  std::vector<kw::Value> units = unitsReceivedBy(*page);
  ASSERT_EQ(units.size(), 4u);
  // Starts at 1 because the first unit is the off-screen sample checked above.
  for (size_t i = 1; i < units.size(); ++i) {
    EXPECT_EQ(units[i]["isVisible"].stringValue(), "1") << i;
    EXPECT_EQ(units[i]["adFormat"].stringValue(), "interstitial_mb");
    EXPECT_TRUE(units[i]["doneReasonCode"].isNull());
  }

  // Closed: one more sample as the screen goes, then nothing while the object lives on.
  controller->relinquishScreen();
  // The dismissal transition must finish before the sample for the going screen is taken.
  advance(kw::UITransition::kModalDuration);
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 5; }));
  // Five further seconds must add nothing: the dismissed interstitial still exists but is no
  // longer sampled.
  advance(5);
  units = unitsReceivedBy(*page);
  ASSERT_EQ(units.size(), 5u);
  // Closing the screen is not enough for "u"; that mark waits until the interstitial object itself
  // is released.
  EXPECT_TRUE(units[4]["doneReasonCode"].isNull());
  // Let go, the interstitial sends its last report.
  controller.reset();
  interstitial.reset();
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 6; }));
  EXPECT_EQ(unitsReceivedBy(*page)[5]["doneReasonCode"].stringValue(), "u");
}

}  // namespace
}  // namespace ad_road
