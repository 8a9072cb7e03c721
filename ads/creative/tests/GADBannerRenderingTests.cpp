// An HTML ad rendered for real in the banner's web view: the slot renders (state 5), the page's
// load makes the ad valid (state 6), the banner shows it, the delegate hears of it once and the
// front end shows the page's title; a first creative that never renders, given up for the
// next; and two banners asking while the page reloads.
#include "AdRoadTestSupport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "ads/creative/GADRenderedWebView.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/Spin.h"

namespace ad_road {
namespace {

std::shared_ptr<GADAd> htmlAd(const std::string& html, const std::string& base) {
  auto ad = std::make_shared<GADAd>();
  ad->setAdHTML(html);
  ad->setAdBaseURL(base);
  ad->setResponseType(kGADAdResponseTypeHTML);
  return ad;
}

TEST_F(AdRoadTest, AnHTMLAdRendersAndTheBannerHearsOfItOnce) {
  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  EXPECT_EQ(banner.view->textDescription(), "no ad");
  EXPECT_TRUE(banner.view->webView()->isHidden());

  banner.view->slot()->adFetcherDidFetchAd(
      htmlAd("<html><head><title>Kernwell fonts</title></head><body>ad</body></html>",
             server_->server().url("/creative/")));
  EXPECT_EQ(banner.view->slot()->state(), GADSlotState::RenderingAd);
  EXPECT_EQ(interceptorCount(), 1);
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  kw::RunLoop::main().pump();
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"received"});
  EXPECT_EQ(*banner.states,
            (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL, GADSlotState::ReceivedAdURL,
                                       GADSlotState::Idle, GADSlotState::FetchingAd,
                                       GADSlotState::RenderingAd, GADSlotState::ValidAd}));
  EXPECT_EQ(interceptorCount(), 0);
  EXPECT_FALSE(banner.view->webView()->isHidden());
  EXPECT_EQ(banner.view->adNetworkClassName(), "GADMAdapterDadozaRoDudAds");
  EXPECT_EQ(banner.view->textDescription(), "Kernwell fonts");
  EXPECT_TRUE(banner.view->slot()->timeLastLoaded().has_value());
}

TEST_F(AdRoadTest, TheWholeRoadFromRequestToARenderedAdThroughTheFetcher) {
  GADSlot::setAdFetchStarter(nullptr);
  server_->setAdReply(
      kw::testing::Reply{200,
                         "<html><head><title>Served ad</title></head><body>ad</body></html>",
                         "text/html",
                         {{"X-Deze-Refresh-Rate", "45"}}});
  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  kw::RunLoop::main().pump();
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"received"});
  auto fetched = server_->requestsFor("/ad");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].queryParameter("request_id"), "1");
  EXPECT_EQ(*banner.states,
            (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL, GADSlotState::ReceivedAdURL,
                                       GADSlotState::Idle, GADSlotState::FetchingAd,
                                       GADSlotState::RenderingAd, GADSlotState::ValidAd}));
  EXPECT_EQ(banner.view->textDescription(), "Served ad");
  EXPECT_EQ(banner.view->slot()->reloadInterval(), 45);
  EXPECT_EQ(interceptorCount(), 0);
}

// A creative that loops for good once it has shown holds the screen for one short wait only
// (the front end reading its title): that wait ends its page, and the SDK core page, in a web
// process of its own, lives on without being fetched again.
TEST_F(AdRoadTest, ACreativeThatLoopsAfterShowingIsEndedAndTheCorePageLivesOn) {
  GADSlot::setAdFetchStarter(nullptr);
  server_->setAdReply(kw::testing::Reply{
      200, "<html><head><title>Looping ad</title></head><body>ad</body></html>", "text/html", {}});
  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  ASSERT_EQ(banner.delegate->events, std::vector<std::string>{"received"});
  auto* creative = dynamic_cast<GADRenderedWebView*>(banner.view->webView().get());
  ASSERT_NE(creative, nullptr);
  ASSERT_TRUE(waitFor([&] { return creative->webView()->webProcessIdentifier() > 0; }));
  auto core = GADSDKCoreController::sharedInstance()->activeSDKCoreWebView();
  ASSERT_NE(core, nullptr);
  auto* corePage = dynamic_cast<GADRenderedWebView*>(core->webView().get());
  ASSERT_NE(corePage, nullptr);
  EXPECT_TRUE(corePage->webView()->usesOwnWebProcess());
  // The creative starts looping only once it is shown: a loop timed from its load could start
  // before a busy machine let the slot finish rendering it, and fail the ad instead.
  creative->webView()->stringByEvaluatingJavaScriptFromString(
      "setTimeout(function () { while (true) {} }, 0)");

  // Drawn until the page no longer answers: that wait ends it.
  ASSERT_TRUE(waitFor([&] { return banner.view->textDescription() == "no ad"; }));
  ASSERT_TRUE(waitFor([&] { return creative->webView()->webProcessIdentifier() == 0; }));
  EXPECT_EQ(core->webView()->stringByEvaluatingJavaScriptFromString("1 + 1"), "2");
  EXPECT_GT(corePage->webView()->webProcessIdentifier(), 0);
  EXPECT_EQ(server_->corePageFetchCount(), 1u);
}

// A first creative whose page never finishes loading (a script that never comes) is given up
// when its refresh is due, and the next request shows an ad.
TEST_F(AdRoadTest, AFirstCreativeThatNeverRendersIsGivenUpAndTheNextRequestShowsAnAd) {
  kw::ScopedManualClock clock;
  GADSlot::setAdFetchStarter(nullptr);
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      opened.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  server_->server().on("GET", "/creative/never.js", [gate](const kw::testing::RecordedRequest&) {
    std::unique_lock lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
    return kw::testing::Reply{200, "", "application/javascript", {}};
  });
  // The server's thread is let go however the test ends.
  std::unique_ptr<Gate, void (*)(Gate*)> releaseAtEnd(gate.get(), [](Gate* g) { g->release(); });
  server_->setAdReply(kw::testing::Reply{
      200,
      "<html><head><title>never</title><script src='/creative/never.js'></script></head>"
      "<body>ad</body></html>",
      "text/html",
      {{"X-Deze-Refresh-Rate", "30"}}});
  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return !server_->requestsFor("/creative/never.js").empty(); }));
  EXPECT_EQ(banner.view->slot()->state(), GADSlotState::RenderingAd);
  EXPECT_TRUE(banner.view->webView()->isHidden());

  server_->setAdReply(kw::testing::Reply{
      200, "<html><head><title>Working ad</title></head><body>ad</body></html>", "text/html", {}});
  clock.advanceSeconds(30);
  ASSERT_TRUE(waitFor([&] { return banner.delegate->events.size() == 2; }));
  // The given-up script is answered now, while the banner's page still runs, so no stalled
  // load outlives the test.
  gate->release();
  EXPECT_EQ(banner.delegate->events, (std::vector<std::string>{"failed 5", "received"}));
  EXPECT_EQ(banner.view->textDescription(), "Working ad");
  EXPECT_FALSE(banner.view->webView()->isHidden());
  EXPECT_EQ(server_->requestsFor("/ad").size(), 2u);
  EXPECT_EQ(interceptorCount(), 0);
}

// A creative that starts looping a while after it loaded, with nothing reading its page, costs
// no later ad: each refresh's ad renders and makes its impression before the next refresh is
// due, though the page it was given to never answers again.
TEST_F(AdRoadTest, EveryAdAfterACreativeThatLoopsRendersWithItsImpression) {
  kw::ScopedManualClock clock;
  GADSlot::setAdFetchStarter(nullptr);
  auto adNumbered = [&](int number) { return server_->loopingAd(number, 4000, "10"); };
  auto requested = [&](const std::string& path, int number) {
    return server_->requestedForAd(path, number);
  };
  server_->setAdReply(adNumbered(1));
  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  constexpr int kAds = 3;
  for (int number = 1; number <= kAds; ++number) {
    SCOPED_TRACE("ad " + std::to_string(number));
    // Shown, on the slot's clock, before its refresh is due.
    ASSERT_TRUE(waitFor([&] { return requested("/ping/impression", number); }));
    EXPECT_EQ(banner.delegate->events.size(), static_cast<size_t>(number));
    EXPECT_EQ(banner.view->slot()->state(), GADSlotState::ValidAd);
    EXPECT_FALSE(banner.view->webView()->isHidden());
    if (number == kAds) break;
    ASSERT_TRUE(waitFor([&] { return requested("/creative/looping", number); }));
    server_->setAdReply(adNumbered(number + 1));
    clock.advanceSeconds(10);
  }
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>(kAds, "received"));
  EXPECT_EQ(server_->requestsFor("/ad").size(), static_cast<size_t>(kAds));
}

TEST_F(AdRoadTest, TwoBannersRequestWhileThePageReloads) {
  kw::ScopedManualClock clock;
  Banner early = makeBanner();
  early.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  clock.advanceSeconds(3601);
  Banner first = makeBanner("unit/first");
  Banner second = makeBanner("unit/second");
  first.view->loadRequest(GADRequest::request());
  second.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 3; }));
  EXPECT_EQ(server_->corePageFetchCount(), 2u);
  EXPECT_EQ(fetches_->at(1).adURL, server_->adURLForRequestID("2"));
  EXPECT_EQ(fetches_->at(2).adURL, server_->adURLForRequestID("3"));
  EXPECT_EQ(first.view->slot()->state(), GADSlotState::FetchingAd);
  EXPECT_EQ(second.view->slot()->state(), GADSlotState::FetchingAd);
}

}  // namespace
}  // namespace ad_road
