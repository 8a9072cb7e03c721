// Every way a question to the SDK core can end badly, from real answers of the fixture's page
// and the installed clock: each ends in exactly one failure callback, with the slot's state
// sequence recorded and the interceptor's count back where it began.
#include <signal.h>

#include "AdRoadTestSupport.h"

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/RefusingPort.h"

namespace ad_road {
namespace {

struct FailureCase {
  const char* name;
  GADExtras extras;
  std::string event;
  std::vector<GADSlotState> states;
};

TEST_F(AdRoadTest, TheCoresAnswersThatFailARequestEndInOneCallback) {
  using enum GADSlotState;
  const FailureCase cases[] = {
      {"errors beside a URL",
       {{"core_answer", "errors"}},
       "failed 0",
       {WaitingForAdURL, ReceivedAdURL, Failed}},
      {"invalid request", {{"core_answer", "invalid"}}, "failed 0", {WaitingForAdURL, Failed}},
      {"unreadable ad", {{"core_answer", "unreadable"}}, "failed 13", {WaitingForAdURL, Failed}},
  };
  kw::testing::LogCapture log;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Banner banner = makeBanner();
    banner.view->loadRequest(requestWith(c.extras));
    ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
    // Nothing else arrives after the answer's callback.
    kw::RunLoop::main().pump();
    EXPECT_EQ(banner.delegate->events, std::vector<std::string>{c.event});
    EXPECT_EQ(*banner.states, c.states);
    EXPECT_EQ(interceptorCount(), 0);
    EXPECT_TRUE(fetches_->empty());
  }
  EXPECT_TRUE(log.contains("<Dadoza> Invalid Request: "));
  EXPECT_EQ(GADSDKCoreController::sharedInstance()->pendingBuildAdURLCount(), 0u);
}

TEST_F(AdRoadTest, ACorePageThatCannotLoadAnswersEveryWaitingClientAndTheNextRequestReloads) {
  for (bool closedPort : {false, true}) {
    SCOPED_TRACE(closedPort ? "closed port" : "404");
    GADSDKCoreController::resetForTesting();
    kw::testing::RefusingPort refusing;
    if (closedPort) {
      std::string url = refusing.url();
      GADEndpoints::setForTesting(GADEndpoints{"https" + url.substr(url.find(':')), "", ""});
    } else {
      server_->setCorePageStatus(404);
    }
    std::vector<Banner> banners;
    for (int i = 0; i < 3; ++i) {
      banners.push_back(makeBanner());
      banners.back().view->loadRequest(GADRequest::request());
    }
    ASSERT_TRUE(waitFor([&] {
      return std::all_of(banners.begin(), banners.end(),
                         [](const Banner& b) { return !b.delegate->events.empty(); });
    }));
    kw::RunLoop::main().pump();
    for (const Banner& banner : banners) {
      EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"failed 2"});
      EXPECT_EQ(*banner.states, (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL,
                                                           GADSlotState::SDKCoreNotLoaded}));
    }
    EXPECT_EQ(interceptorCount(), 0);
    EXPECT_EQ(GADSDKCoreController::sharedInstance()->activeSDKCoreWebView()->state(),
              GADSDKCoreState::Failed);

    // A fourth request loads the page again, from a server that now serves it.
    GADEndpoints::setForTesting(GADEndpoints{server_->baseUrl(), "", ""});
    server_->setCorePageStatus(200);
    const size_t fetchesBefore = server_->corePageFetchCount();
    Banner fourth = makeBanner();
    fourth.view->loadRequest(GADRequest::request());
    ASSERT_TRUE(waitFor([&] { return fourth.view->slot()->state() == GADSlotState::FetchingAd; }));
    EXPECT_EQ(server_->corePageFetchCount(), fetchesBefore + 1);
    fourth.view->slot()->cancelPendingActions();
  }
}

TEST_F(AdRoadTest, ASilentPageAnswersAfterThirtySecondsAndItsLateAnswerFindsNobody) {
  kw::ScopedManualClock clock;
  Banner silent = makeBanner();
  silent.view->loadRequest(requestWith({{"core_answer", "late"}}));
  // The question reached the page, which holds its answer back.
  ASSERT_TRUE(waitFor([&] {
    kw::Value received = AdServerFixture::receivedByCorePage();
    return received.isArray() && received.count() == 2;
  }));
  clock.advanceSeconds(29.999);
  kw::RunLoop::main().pump();
  EXPECT_TRUE(silent.delegate->events.empty());
  clock.advanceSeconds(0.001);
  ASSERT_TRUE(waitFor([&] { return !silent.delegate->events.empty(); }));
  EXPECT_EQ(silent.delegate->events, std::vector<std::string>{"failed 5"});
  EXPECT_EQ(*silent.states,
            (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL, GADSlotState::Failed}));
  EXPECT_EQ(interceptorCount(), 0);

  // The late answer goes nowhere; the next request reloads the page and is answered.
  AdServerFixture::sendLateAnswers();
  Banner next = makeBanner();
  next.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }));
  EXPECT_EQ(server_->corePageFetchCount(), 2u);
  EXPECT_EQ(fetches_->at(0).slot.lock(), next.view->slot());
  EXPECT_EQ(silent.delegate->events, std::vector<std::string>{"failed 5"});
  EXPECT_EQ(silent.view->slot()->state(), GADSlotState::Failed);
  next.view->slot()->cancelPendingActions();
}

// Stands between a page and its delegate, and stops the page's web process (SIGSTOP) as its
// load ends, before the delegate hears of it: a page silent then, as one a busy machine does not
// run in time.
class SilentAtLoadEnd : public kw::UIWebViewDelegate {
 public:
  explicit SilentAtLoadEnd(kw::UIWebView& page) : page_(page), forwarded_(page.delegate()) {}
  bool webViewShouldStartLoadWithRequest(kw::UIWebView& view, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType type) override {
    return forwarded_->webViewShouldStartLoadWithRequest(view, request, type);
  }
  void webViewDidStartLoad(kw::UIWebView& view) override { forwarded_->webViewDidStartLoad(view); }
  void webViewDidFinishLoad(kw::UIWebView& view) override {
    stopped = page_.webProcessIdentifier();
    if (stopped > 0) ::kill(stopped, SIGSTOP);
    forwarded_->webViewDidFinishLoad(view);
  }
  void webViewDidFailLoadWithError(kw::UIWebView& view, const kw::Error& error) override {
    forwarded_->webViewDidFailLoadWithError(view, error);
  }
  pid_t stopped = 0;

 private:
  kw::UIWebView& page_;
  std::shared_ptr<kw::UIWebViewDelegate> forwarded_;
};

// A core page that does not answer when its load ends is not taken for a page that is not the
// core's: the request waits, as for a page still loading, and is served once the page answers.
TEST_F(AdRoadTest, ACorePageSilentWhenItsLoadEndsServesTheFirstAdOnceItAnswers) {
  // The watch leaves a page whose process does not run alone however long it waits.
  kw::UIWebView::setTimeoutsForTesting(kw::UIWebView::scriptTimeout(), 3600);
  auto core = GADSDKCoreController::sharedInstance()->activeSDKCoreWebView();
  auto* rendered = dynamic_cast<GADRenderedWebView*>(core->webView().get());
  ASSERT_NE(rendered, nullptr);
  auto silence = std::make_shared<SilentAtLoadEnd>(*rendered->webView());
  rendered->webView()->setDelegate(silence);

  Banner banner = makeBanner();
  banner.view->loadRequest(GADRequest::request());
  ASSERT_TRUE(waitFor([&] { return silence->stopped != 0; }));
  ASSERT_GT(silence->stopped, 0) << "the core page's web process was not known at its load's end";
  // However the test ends, the process runs again.
  std::shared_ptr<void> resume(nullptr, [pid = silence->stopped](void*) { ::kill(pid, SIGCONT); });
  // The page's silence decided nothing: it still counts as loading, and the request waits.
  kw::RunLoop::main().pump();
  EXPECT_EQ(core->state(), GADSDKCoreState::Loading);
  EXPECT_TRUE(banner.delegate->events.empty()) << ::testing::PrintToString(banner.delegate->events);

  ASSERT_EQ(::kill(silence->stopped, SIGCONT), 0);
  ASSERT_TRUE(waitFor([&] { return fetches_->size() == 1; }))
      << ::testing::PrintToString(banner.delegate->events);
  EXPECT_EQ(core->state(), GADSDKCoreState::Loaded);
  EXPECT_EQ(fetches_->at(0).slot.lock(), banner.view->slot());
  EXPECT_TRUE(banner.delegate->events.empty());
  banner.view->slot()->cancelPendingActions();
}

TEST_F(AdRoadTest, UnwritableParametersFailAtOnceAndNothingIsSent) {
  Banner banner = makeBanner();
  auto request = GADRequest::request();
  request->addKeyword("\xff\xfe not text");
  banner.view->loadRequest(request);
  ASSERT_TRUE(waitFor([&] { return !banner.delegate->events.empty(); }));
  EXPECT_EQ(banner.delegate->events, std::vector<std::string>{"failed 0"});
  EXPECT_EQ(*banner.states,
            (std::vector<GADSlotState>{GADSlotState::WaitingForAdURL, GADSlotState::Failed}));
  EXPECT_EQ(interceptorCount(), 0);
  kw::Value received = AdServerFixture::receivedByCorePage();
  ASSERT_TRUE(received.isArray());
  for (size_t i = 0; i < received.count(); ++i)
    EXPECT_NE(received[i]["call"].stringValue(), "DEZE_buildAdURL");
}

TEST_F(AdRoadTest, ThePageIsReloadedOnlyAfterMoreThanAnHour) {
  kw::ScopedManualClock clock;
  auto ask = [&] {
    Banner banner = makeBanner();
    banner.view->loadRequest(GADRequest::request());
    EXPECT_TRUE(waitFor([&] { return banner.view->slot()->state() == GADSlotState::FetchingAd; }));
    banner.view->slot()->cancelPendingActions();
  };
  ask();
  EXPECT_EQ(server_->corePageFetchCount(), 1u);
  clock.clock().advance(std::chrono::milliseconds(3600000));
  ask();
  EXPECT_EQ(server_->corePageFetchCount(), 1u);
  clock.clock().advance(std::chrono::milliseconds(1));
  ask();
  EXPECT_EQ(server_->corePageFetchCount(), 2u);
}

TEST_F(AdRoadTest, FiftyOneCommandsBeforeTheLoadLoseTheOldestAndTellItsAsker) {
  auto page = GADSDKCoreWebView::make();
  std::vector<int> dropped;
  for (int i = 1; i <= 51; ++i) {
    page->executeJavaScriptCommand(GADSDKCoreWebView::Command{
        "DEZE_received.push({call: 'command', argument: " + std::to_string(i) + "});",
        [&dropped, i] { dropped.push_back(i); }});
  }
  EXPECT_EQ(dropped, std::vector<int>{1});
  EXPECT_EQ(page->pendingCommandCount(), 50u);
  page->refreshSDKCore();
  ASSERT_TRUE(waitFor([&] {
    return page->state() == GADSDKCoreState::Loaded && page->pendingCommandCount() == 0;
  }));
  ASSERT_TRUE(waitFor([&] {
    return page->webView()->stringByEvaluatingJavaScriptFromString("DEZE_received.length") == "50";
  }));
  EXPECT_EQ(page->webView()->stringByEvaluatingJavaScriptFromString(
                "DEZE_received.map(function(r) { return r.argument; }).join(',')"),
            "2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,"
            "32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51");

  // A failed page drops what it is given, and says so.
  page->setState(GADSDKCoreState::Failed);
  page->executeJavaScriptCommand(
      GADSDKCoreWebView::Command{"1;", [&dropped] { dropped.push_back(0); }});
  EXPECT_EQ(dropped, (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace ad_road
