// MRAID creatives on the whole road, through the SDK core page, the ad fetch and the fixture's
// own MRAID implementation: every creative of a refreshing banner gets its "mraid.js" and hears
// its ready event, and a banner's creative hears "viewableChange" as the core page decides it
// from the Vodira Dira samples.
#include "AdRoadTestSupport.h"

#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace ad_road {
namespace {

// A creative that uses the MRAID script the container gives it; its title tells what it heard.
constexpr const char* kReadyCreative =
    "<html><head><title>waiting</title><script src='mraid.js'></script><script>"
    "mraid.addEventListener('ready', function () {"
    "  document.title = 'ready ' + mraid.kind + ' ' + location.search;"
    "});"
    "</script></head><body>ad</body></html>";

constexpr const char* kViewableCreative =
    "<html><head><script src='mraid.js'></script><script>"
    "window.heard = [];"
    "mraid.addEventListener('viewableChange', function (viewable) { heard.push(viewable); });"
    "</script></head><body>ad</body></html>";

class MRAIDRoadTest : public AdRoadTest {
 protected:
  void SetUp() override {
    AdRoadTest::SetUp();
    GADSlot::setAdFetchStarter(nullptr);
  }
  void advance(double seconds) {
    clock_.advanceSeconds(seconds);
    kw::RunLoop::main().pump();
  }
  kw::ScopedManualClock clock_;
};

TEST_F(MRAIDRoadTest, EachCreativeOfABannerRefreshedTwiceHearsItsReadyEvent) {
  server_->setAdReply(
      kw::testing::Reply{200, kReadyCreative, "text/html", {{"X-Deze-Refresh-Rate", "30"}}});
  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  for (int request = 1; request <= 3; ++request) {
    SCOPED_TRACE(request);
    if (request > 1) advance(30);
    ASSERT_TRUE(waitFor([&] { return banner.delegate->events.size() == size_t(request); }));
    const std::string ready = "ready banner ?request_id=" + std::to_string(request);
    ASSERT_TRUE(waitFor([&] { return banner.view->webView()->title() == ready; }))
        << banner.view->webView()->title();
    EXPECT_TRUE(banner.view->slot()->isMRAIDEnabled());
  }
  EXPECT_EQ(banner.delegate->events,
            (std::vector<std::string>{"received", "received", "received"}));
  EXPECT_TRUE(banner.view->hasAutoRefreshed());
  // Every "mraid.js" was answered by the container; none went to the ad server.
  EXPECT_TRUE(server_->requestsFor("/mraid.js").empty());
  EXPECT_EQ(server_->requestsFor("/mraid/v1/mraid_app_banner.js").size(), 3u);
  EXPECT_EQ(interceptorCount(), 0);
}

TEST_F(MRAIDRoadTest, AnMRAIDBannersCreativeHearsViewableChangeTrueAndFalse) {
  kw::UIApplication::sharedApplication()->becomeActive();
  server_->setConstants({{"active_view_sampling_intervals", "[1]"}});
  server_->setAdReply(kw::testing::Reply{200, kViewableCreative, "text/html", {}});
  auto window = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
  window->makeKeyAndVisible();
  Banner banner = makeBanner();
  window->addSubview(banner.view);
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  ASSERT_EQ(banner.delegate->events, std::vector<std::string>{"received"});
  auto heard = [&] {
    kw::RunLoop::main().pump();
    return banner.view->webView()->stringByEvaluatingJavaScriptFromString(
        "heard.join(',') + ' ' + mraid.isViewable()");
  };
  // On screen: the core page finds the first sample visible.
  ASSERT_TRUE(waitFor([&] { return heard() == "true true"; })) << heard();
  advance(1);
  advance(1);
  // Taken off the screen: the sample then is not visible.
  banner.view->removeFromSuperview();
  ASSERT_TRUE(waitFor([&] { return heard() == "true,false false"; })) << heard();
  advance(3);
  EXPECT_EQ(heard(), "true,false false");
}

}  // namespace
}  // namespace ad_road
