// The SDK core controller without a page engine: turning parameters into the page's JSON, and
// the cache of pages kept running for Vodira Dira monitors.
#include <gtest/gtest.h>

#include "AdsTestSupport.h"

#include "ads/core/web/GADSDKCoreController.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

class GADSDKCoreControllerTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    GADSDKCoreController::resetForTesting();
    DeviceRootTest::TearDown();
  }
};

TEST_F(GADSDKCoreControllerTest, ParametersBecomeCompactJSONWithJSONSafeExtras) {
  EXPECT_EQ(GADSDKCoreController::adRequestParameterJSONFromParameters(std::nullopt), std::nullopt);
  EXPECT_EQ(GADSDKCoreController::adRequestParameterJSONFromParameters(kw::Dictionary{
                {"a", 1}, {"extras", kw::Dictionary{{"u", "https://x.localhost/"}}}}),
            "{\"a\":1,\"extras\":{\"u\":\"https://x.localhost/\"}}");
  // A date cannot stand in JSON: its description takes its place.
  kw::Date date{1767225600.0};
  auto json = GADSDKCoreController::adRequestParameterJSONFromParameters(
      kw::Dictionary{{"extras", kw::Dictionary{{"when", date}}}});
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            "{\"extras\":{\"when\":" + std::string("\"") + kw::Value(date).description() + "\"}}");
  // Text that is not UTF-8 cannot be written at all.
  EXPECT_EQ(GADSDKCoreController::adRequestParameterJSONFromParameters(
                kw::Dictionary{{"kw", std::string("\xff")}}),
            "");
}

TEST_F(GADSDKCoreControllerTest, AFifthRunningMonitorPageLeavesFourAndTheDroppedOneIsPinged) {
  auto controller = GADSDKCoreController::sharedInstance();
  std::vector<std::shared_ptr<GADSDKCoreWebView>> pages;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(GADSDKCoreWebView::make());
    controller->cacheRunningActiveViewWebView(pages.back());
  }
  EXPECT_EQ(controller->runningActiveViewWebViewCount(), 4u);
  // Each clean-up walks from the last and keeps the list reversed: after five additions the
  // list walked is p3 p1 p0 p2 p4, and p3, met last, is dropped.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(pages[i]->webView()->activeViewUnloadPingReceived(), i == 3) << i;
  pages[2]->webView()->setActiveViewUnloadPingReceived(true);
  controller->removeFinishedActiveViewWebViews();
  EXPECT_EQ(controller->runningActiveViewWebViewCount(), 3u);
  // A page that had its ping is let go rather than cached.
  controller->finishedUsingSDKCoreWebView(pages[3]);
  EXPECT_EQ(controller->runningActiveViewWebViewCount(), 3u);
}

// The controller's queue may hold the last reference to a page whose controller was let go
// meanwhile: the page ends there, and its view must still end on the main thread.
TEST_F(GADSDKCoreControllerTest, APageLetGoOnAnotherThreadLetsGoOfItsWebViewOnTheMainThread) {
  EXPECT_EQ(ads_testing::whereTheViewEndsWhenDroppedOnAnotherThread(&GADSDKCoreWebView::make),
            ads_testing::ThreadNotingWebView::LetGo::OnTheMainThread);
}

}  // namespace
