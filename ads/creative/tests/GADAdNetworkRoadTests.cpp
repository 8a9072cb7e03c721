// Ad networks' script creatives in a real banner web view, on a manual clock: a page that draws
// is valid at the first check, a page that draws nothing fails at the 101st, a passback fails
// at once, and the next plain HTML ad in the same slot becomes valid again.
#include "AdRoadTestSupport.h"

#include "ads/creative/GADAdNetworkJavasSciptWebViewDelegate.h"
#include "platform/runloop/Clock.h"

namespace ad_road {
namespace {

class AdNetworkRoadTest : public AdRoadTest {
 protected:
  // A request whose ad is an ad network's script creative of `html`.
  std::shared_ptr<GADRequest> networkAd(const std::string& html) const {
    // Passed to the request under "_ad"; ad_is_javascript selects the script-creative path whose
    // watcher the tests read back, and ad_passback_url is the address that counts as a passback.
    kw::Dictionary ad{{"ad_html", html},
                      {"ad_base_url", server_->server().url("/creative/")},
                      {"ad_is_javascript", 1},
                      {"ad_passback_url", server_->server().url("/passback")}};
    auto request = GADRequest::request();
    request->setAdditionalParameters({{"_ad", kw::Value(std::move(ad))}});
    return request;
  }

  // Yields null when the slot's web view delegate is of another type, which each test asserts
  // against.
  static std::shared_ptr<GADAdNetworkJavasSciptWebViewDelegate> watcherOf(const Banner& banner) {
    return std::dynamic_pointer_cast<GADAdNetworkJavasSciptWebViewDelegate>(
        banner.view->slot()->webViewDelegate());
  }

  // One check's worth of time.
  void tick() {
    // One tick is exactly one check interval, so each call runs at most one rendering check.
    clock_.advanceSeconds(GADAdNetworkJavasSciptWebViewDelegate::kCheckInterval);
    kw::RunLoop::main().pump();
  }

  kw::ScopedManualClock clock_;
};

TEST_F(AdNetworkRoadTest, APageThatDrawsIsValidAtTheFirstCheck) {
  Banner banner = makeBanner();
  banner.view->loadRequest(
      networkAd("<body style='margin:0'><div style='width:320px;height:50px;background:#c33'></div>"
                "<script>document.title = 'Network ad';</script></body>"));
  auto watcher = watcherOf(banner);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(waitFor([&] { return banner.view->slot()->state() == GADSlotState::RenderingAd; }));
  EXPECT_TRUE(watcher->isCheckingRendering());
  // Pumping without advancing the clock runs no check, so no delegate event may exist yet.
  kw::RunLoop::main().pump();
  EXPECT_TRUE(banner.delegate->events.empty());
  tick();
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"received"});
  EXPECT_EQ(banner.view->slot()->state(), GADSlotState::ValidAd);
  EXPECT_FALSE(watcher->isCheckingRendering());
  // The check that found the drawing is not counted; in the next test each check that finds
  // nothing adds one.
  EXPECT_EQ(watcher->checkRenderingCount(), 0u);
  // The page's document.title set by its script becomes the banner's text description.
  EXPECT_EQ(banner.view->textDescription(), "Network ad");
}

TEST_F(AdNetworkRoadTest, APageThatDrawsNothingFailsAtTheHundredAndFirstCheck) {
  Banner banner = makeBanner();
  banner.view->loadRequest(networkAd("<script>var network = 'nothing to show';</script>"));
  auto watcher = watcherOf(banner);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(waitFor([&] { return banner.view->slot()->state() == GADSlotState::RenderingAd; }));
  // Each of the first 100 empty checks is counted and none produces a delegate event.
  for (uint64_t check = 1; check <= 100; ++check) {
    tick();
    ASSERT_EQ(watcher->checkRenderingCount(), check);
    ASSERT_TRUE(banner.delegate->events.empty()) << "after check " << check;
  }
  // The 101st check is the one that fails the ad.
  tick();
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"failed 2"});
  EXPECT_FALSE(watcher->isCheckingRendering());
  // No check runs after the failure.
  tick();
  // The count stays at 101 after a further tick because checking stopped with the failure.
  EXPECT_EQ(watcher->checkRenderingCount(), 101u);

  // The next plain HTML ad of the slot is finished by the banner delegate again.
  banner.view->slot()->cancelPendingActions();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  auto html = std::make_shared<GADAd>();
  html->setAdHTML("<html><head><title>Plain ad</title></head><body>ad</body></html>");
  html->setAdBaseURL(server_->server().url("/creative/"));
  html->setResponseType(kGADAdResponseTypeHTML);
  banner.view->slot()->adFetcherDidFetchAd(html);
  // Two events: the earlier "failed 2" and now "received".
  ASSERT_TRUE(waitFor([&] { return banner.delegate->events.size() == 2; }));
  EXPECT_EQ(banner.delegate->events.back(), "received");
  EXPECT_EQ(banner.view->textDescription(), "Plain ad");
}

TEST_F(AdNetworkRoadTest, APassbackFromThePageFailsTheAdAtOnce) {
  Banner banner = makeBanner();
  banner.view->loadRequest(networkAd("<script>location.href = 'passback://none';</script>"));
  auto watcher = watcherOf(banner);
  ASSERT_TRUE(watcher);
  // No tick is needed: the navigation to the passback scheme fails the ad as soon as it happens.
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"failed 1"});
  EXPECT_TRUE(watcher->wasPassbackReceived());
  EXPECT_FALSE(watcher->isCheckingRendering());
  EXPECT_NE(banner.delegate->lastError.localizedDescription().find("Passback URL received."),
            std::string::npos);
}

TEST(AdNetworkPassbackTest, WhichNavigationsArePassbacks) {
  struct Case {
    std::optional<std::string> passbackURL;
    const char* url;
    bool passback;
  };
  // A scheme of "passback" in any letter case always counts; otherwise the URL must match the
  // passback URL with host case, scheme, trailing slash and query ignored, but not path case or
  // extra path segments; a passback URL that does not parse matches nothing.
  const Case cases[] = {
      {"https://net.localhost/pb", "passback://none", true},
      {"https://net.localhost/pb", "PassBack:x", true},
      {"https://net.localhost/pb", "https://net.localhost/pb", true},
      {"https://net.localhost/pb", "https://NET.localhost/pb/", true},
      {"https://net.localhost/pb/", "http://net.localhost/pb?x=1", true},
      {"https://net.localhost/pb", "https://net.localhost/pb/more", false},
      {"https://net.localhost/pb", "https://other.localhost/pb", false},
      {"https://net.localhost/pb", "https://net.localhost/PB", false},
      // Without a passback URL only the scheme tells.
      {std::nullopt, "https://net.localhost/", false},
      {std::nullopt, "about:blank", false},
      {std::nullopt, "passback:", true},
      {"not a url", "https://net.localhost/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Built with no owner, since only isPassbackRequest is exercised.
    GADAdNetworkJavasSciptWebViewDelegate watcher(nullptr, c.passbackURL);
    EXPECT_EQ(watcher.isPassbackRequest(c.url), c.passback);
  }
}

}  // namespace
}  // namespace ad_road
