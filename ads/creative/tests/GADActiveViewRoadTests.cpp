// Vodira Dira of a rendered banner in a window, on a manual clock: every sample reaches the
// slot's own SDK core page as DEZE_updateActiveView, the last one marked "u" when the banner
// goes, after which nothing samples and nothing keeps the slot alive.
#include "AdRoadTestSupport.h"

#include "ads/core/GADSDKCoreWebView.h"
#include "platform/foundation/Json.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {
namespace {

TEST_F(AdRoadTest, ABannerOnScreenReportsEverySampleAndAFinalOneWhenItGoes) {
  kw::ScopedManualClock clock;
  kw::UIApplication::sharedApplication()->becomeActive();
  server_->setConstants({{"active_view_sampling_intervals", "[1]"}});
  auto window = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
  window->makeKeyAndVisible();

  Banner banner = makeBanner();
  window->addSubview(banner.view);
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML("<html><head><title>Seen ad</title></head><body>ad</body></html>");
  ad->setAdBaseURL(server_->server().url("/creative/"));
  ad->setResponseType(kGADAdResponseTypeHTML);
  ad->setActiveViewConfigurations(kw::Dictionary{{"tos", "1"}});
  std::weak_ptr<GADSlot> slot = banner.view->slot();
  slot.lock()->adFetcherDidFetchAd(ad);
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  ASSERT_EQ(banner.delegate->events, std::vector<std::string>{"received"});

  std::shared_ptr<GADSDKCoreWebView> page = slot.lock()->SDKCoreWebView();
  ASSERT_TRUE(page);
  EXPECT_EQ(slot.lock()->activeViewMonitorSequenceNumber(), 1u);
  // The first sample at once, then one a second.
  for (int second = 0; second < 2; ++second) {
    clock.advanceSeconds(1);
    kw::RunLoop::main().pump();
  }
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 3; }));
  std::vector<kw::Value> units = unitsReceivedBy(*page);
  ASSERT_EQ(units.size(), 3u);
  for (const kw::Value& unit : units) {
    EXPECT_EQ(unit["isVisible"].stringValue(), "1");
    EXPECT_EQ(unit["isSubViewOfVisibleWindow"].stringValue(), "1");
    EXPECT_EQ(unit["adFormat"].stringValue(), "banner_mb");
    EXPECT_EQ(unit["hashCode"].integerValue(), 1);
    EXPECT_EQ(unit["activeViewJSON"]["tos"].stringValue(), "1");
    EXPECT_EQ(unit["adBox"]["left"].doubleValue(), 0);
    EXPECT_EQ(unit["adBox"]["right"].doubleValue(), 320);
    EXPECT_TRUE(unit["doneReasonCode"].isNull());
  }
  EXPECT_LT(units[0]["timestamp"].integerValue(), units[2]["timestamp"].integerValue());

  // Taken off the screen: one more sample, not visible; then the banner goes.
  banner.view->removeFromSuperview();
  banner.view.reset();
  EXPECT_TRUE(slot.expired());
  ASSERT_TRUE(waitFor([&] { return unitsReceivedBy(*page).size() >= 5; }));
  units = unitsReceivedBy(*page);
  ASSERT_EQ(units.size(), 5u);
  EXPECT_EQ(units[3]["isVisible"].stringValue(), "0");
  EXPECT_TRUE(units[3]["doneReasonCode"].isNull());
  EXPECT_EQ(units[4]["doneReasonCode"].stringValue(), "u");
  // Nothing samples any more.
  clock.advanceSeconds(5);
  kw::RunLoop::main().pump();
  EXPECT_EQ(unitsReceivedBy(*page).size(), 5u);
}

}  // namespace
}  // namespace ad_road
