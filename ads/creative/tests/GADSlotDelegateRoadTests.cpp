// The web-view delegate an ad finds: an HTML ad after a creative that brought its own watcher
// (an ad-network creative) is finished, shown and clicked through the banner delegate again.
#include "AdRoadTestSupport.h"

namespace ad_road {
namespace {

// A watcher that takes every finished load and does nothing with it, as an ad-network
// creative's delegate does until it sees pixels.
class SilentWatcher : public GADSlotWebViewDelegate {};

TEST_F(AdRoadTest, AnHTMLAdAfterAnotherWatcherIsFinishedByTheBannerDelegate) {
  Banner banner = makeBanner();
  auto slot = banner.view->slot();
  const auto bannerDelegate = slot->webViewDelegate();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));

  auto watcher = std::make_shared<SilentWatcher>();
  slot->setWebViewDelegate(watcher);
  EXPECT_EQ(slot->webViewDelegate(), watcher);

  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML("<html><head><title>After the network</title></head><body>ad</body></html>");
  ad->setAdBaseURL(server_->server().url("/creative/"));
  ad->setResponseType(kGADAdResponseTypeHTML);
  slot->adFetcherDidFetchAd(ad);
  EXPECT_EQ(slot->webViewDelegate(), bannerDelegate);
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  kw::RunLoop::main().pump();
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"received"});
  EXPECT_EQ(slot->state(), GADSlotState::ValidAd);
  EXPECT_EQ(banner.view->textDescription(), "After the network");
}

}  // namespace
}  // namespace ad_road
