// The banner of the running application against a local ad server: the ad on the banner line
// with the requests that brought it, kept there while a slow server sends the next, refreshes
// on the clock that stop in the background, every way an ad can fail, each told once, leaving
// the ad shown, and followed by the next timed reload; and creatives that loop or navigate
// themselves without end, which cost no later ad, no page of the application's and no command.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/public/GADBannerView.h"
#include "ads/core/public/GADRequestError.h"
#include "app/tests/KernwellAppTest.h"
#include "app/web/BrowserWebViewController.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/RefusingPort.h"
#include "platform/testing/Spin.h"
#include "platform/web/UIWebView.h"

namespace {

using kw::testing::spinMainUntilOnHostTime;

constexpr const char* kAdUnitID = "jo-cvn-zcm-6577180342721971/9930302912";

// Records the banner's callbacks, then passes them on to the application.
class ForwardingBannerDelegate : public GADBannerViewDelegate {
 public:
  explicit ForwardingBannerDelegate(std::shared_ptr<GADBannerViewDelegate> next)
      : next_(std::move(next)) {}
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& view) override {
    events.push_back("received");
    next_->adViewDidReceiveAd(view);
  }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>& view,
                                         const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code));
    errors.push_back(error);
    next_->adViewDidFailToReceiveAdWithError(view, error);
  }
  std::vector<std::string> events;
  std::vector<GADRequestError> errors;

 private:
  std::shared_ptr<GADBannerViewDelegate> next_;
};

class BannerAdTest : public KernwellAppTest {
 protected:
  void SetUp() override {
    KernwellAppTest::SetUp();
    adServer_->setAdReply(titledAd("Fonts for every script", "30"));
  }

  kw::testing::Reply titledAd(const std::string& title, const std::string& refresh) const {
    return kw::testing::Reply{
        200,
        "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>ad</body></html>",
        "text/html",
        {{"X-Deze-Tracking-Urls", adServer_->server().url("/ping/impression")},
         {"X-Deze-Refresh-Rate", refresh}}};
  }

  // Launches and puts the recorder between the banner and the application, before the first
  // ad can arrive (web pages may run while the application launches).
  void launchWithRecorder() {
    if (adServer_) adServer_->holdCorePage();
    launch();
    banner_ = delegate_->anchorBannerView();
    recorder_ = std::make_shared<ForwardingBannerDelegate>(delegate_);
    banner_->setDelegate(recorder_);
    if (adServer_) adServer_->releaseCorePage();
  }

  // How many ad requests the core page was asked to build.
  static size_t buildCalls() {
    size_t calls = 0;
    kw::Value received = AdServerFixture::receivedByCorePage();
    if (!received.isArray()) return 0;
    for (const kw::Value& call : *received.asArray())
      calls += call["call"].stringValue() == "DEZE_buildAdURL";
    return calls;
  }

  size_t count(const std::string& path) const { return adServer_->requestsFor(path).size(); }
  std::string bannerLine() { return lines(run("draw"), "[GADBannerView").at(0); }

  // Moves the clock on and lets what it fired run.
  void advance(double seconds) {
    clock().advanceSeconds(seconds);
    kw::RunLoop::main().pump();
  }

  std::shared_ptr<GADBannerView> banner_;
  std::shared_ptr<ForwardingBannerDelegate> recorder_;
};

TEST_F(BannerAdTest, TheServersAdIsOnTheBannerLineAndRefreshesOnTheClockInTheForeground) {
  launchWithRecorder();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] {
    return !recorder_->events.empty() && count("/ping/impression");
  })) << recorder_->events.size()
      << " events, " << count("/ping/impression") << " pings, " << count("/ad")
      << " ad requests, state " << banner_->slot()->state();
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"received"});
  EXPECT_NE(bannerLine().find("Fonts for every script"), std::string::npos) << bannerLine();
  EXPECT_FALSE(delegate_->networkError());

  // The server saw the core page, the ad request and one impression ping, in that order.
  std::vector<std::string> order;
  for (const auto& request : adServer_->server().requests()) order.push_back(request.path);
  EXPECT_EQ(order,
            (std::vector<std::string>{AdServerFixture::kCorePagePath, "/ad", "/ping/impression"}));
  // What the core page was asked to build the ad URL from.
  kw::Value parameters;
  const kw::Value received = AdServerFixture::receivedByCorePage();
  ASSERT_TRUE(received.isArray());
  for (const kw::Value& call : *received.asArray()) {
    if (call["call"].stringValue() == "DEZE_buildAdURL") parameters = call["argument"];
  }
  EXPECT_EQ(parameters["slotname"].stringValue(), kAdUnitID);
  EXPECT_FALSE(parameters["js"].stringValue().empty());
  EXPECT_EQ(parameters["force_https"].stringValue(), "1");
  for (const char* key : {"u_w", "u_h", "hl"}) EXPECT_FALSE(parameters[key].isNull()) << key;

  // Thirty seconds on: the next ad and its ping.
  adServer_->setAdReply(titledAd("Second ad", "30"));
  advance(30);
  ASSERT_TRUE(spinMainUntilOnHostTime(
      [&] { return recorder_->events.size() == 2 && count("/ping/impression") == 2; }));
  EXPECT_EQ(recorder_->events.back(), "received");
  EXPECT_EQ(count("/ad"), 2u);
  EXPECT_NE(bannerLine().find("Second ad"), std::string::npos) << bannerLine();

  // In the background the timer stands still, however long.
  run("background");
  advance(300);
  kw::RunLoop::main().pump();
  EXPECT_EQ(count("/ad"), 2u);
  // Back in the foreground a whole interval runs before the next request.
  run("foreground");
  advance(29);
  EXPECT_EQ(count("/ad"), 2u);
  advance(1);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == 3; }));
  EXPECT_EQ(count("/ad"), 3u);
}

// A refresh whose ad is slow to come leaves the creative on screen, and its title on the
// banner line, until the next creative replaces it.
TEST_F(BannerAdTest, TheShownCreativeStaysOnTheBannerLineWhileASlowServerSendsTheNext) {
  launchWithRecorder();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == 1; }));
  ASSERT_EQ(recorder_->events.back(), "received");
  ASSERT_NE(bannerLine().find("Fonts for every script"), std::string::npos) << bannerLine();

  // The server holds the next ad back until the test lets it go (or has failed).
  struct Release {
    std::promise<void> promise;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { now(); }
  } release;
  std::shared_future<void> released = release.promise.get_future().share();
  auto held = std::make_shared<std::atomic<bool>>(false);
  const kw::testing::Reply next = titledAd("Second ad", "30");
  adServer_->server().on("GET", "/ad", [released, held, next](const kw::testing::RecordedRequest&) {
    held->store(true);
    released.wait();
    return next;
  });
  advance(30);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return held->load(); }));
  EXPECT_EQ(banner_->slot()->state(), GADSlotState::FetchingAd);
  EXPECT_NE(bannerLine().find("Fonts for every script"), std::string::npos) << bannerLine();

  release.now();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == 2; }));
  EXPECT_EQ(recorder_->events.back(), "received");
  EXPECT_NE(bannerLine().find("Second ad"), std::string::npos) << bannerLine();
}

TEST_F(BannerAdTest, EachFailureIsToldOnceLeavesTheShownAdAndTheNextReloadRuns) {
  launchWithRecorder();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == 1; }));
  ASSERT_EQ(recorder_->events.back(), "received");
  // The first ad's impression ping travels on its own; the failures below add none.
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return count("/ping/impression") == 1; }));
  const std::string base = adServer_->baseUrl();
  kw::testing::RefusingPort refusing;
  ASSERT_FALSE(refusing.url().empty());

  // A response handler holds its answer back until the table is over (or the test failed),
  // so that the server can stop.
  struct Release {
    std::promise<void> promise;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { now(); }
  } release;
  std::shared_future<void> released = release.promise.get_future().share();
  // Set by that handler once the request is in (the server records it only once answered).
  auto held = std::make_shared<std::atomic<bool>>(false);

  struct Row {
    const char* what;
    std::function<void()> arrange;
    double wait;  // seconds on the clock after the request went out
    int64_t code;
    bool hasHttpStatus;
    const char* logLine;
  };
  const std::vector<Row> rows = {
      {"empty body",
       [&] {
         adServer_->setAdReply({200, "", "text/html", {}});
       },
       0, kGADErrorNoFill, false, nullptr},
      {"404 page",
       [&] {
         adServer_->setAdReply({404, "<html><title>Gone</title></html>", "text/html", {}});
       },
       0, kGADErrorServerError, true, nullptr},
      {"500 page",
       [&] {
         adServer_->setAdReply({500, "<html><title>Oops</title></html>", "text/html", {}});
       },
       0, kGADErrorServerError, true, nullptr},
      {"400",
       [&] {
         adServer_->setAdReply({400, "bad", "text/plain", {}});
       },
       0, kGADErrorInvalidRequest, false, "Server rejected ad parameters."},
      {"mediation header over HTML",
       [&] {
         adServer_->setAdReply({200,
                                "<html><title>Not JSON</title></html>",
                                "text/html",
                                {{"X-Deze-Mediation", "1"}}});
       },
       0, kGADErrorServerError, false, nullptr},
      {"connection refused",
       [&] { AdServerFixture::runInCorePage("DEZE_base = '" + refusing.url() + "'"); }, 0,
       kGADErrorNetworkError, false, nullptr},
      {"silent core page",
       [&] {
         AdServerFixture::runInCorePage("DEZE_base = '" + base + "'");
         AdServerFixture::runInCorePage("DEZE_defaultAnswer = 'never'");
       },
       30, kGADErrorTimeout, false, nullptr},
      {"response that never ends",
       [&] {
         AdServerFixture::runInCorePage("DEZE_defaultAnswer = 'url'");
         adServer_->server().on("GET", "/ad",
                                [released, held](const kw::testing::RecordedRequest&) {
                                  held->store(true);
                                  released.wait();
                                  return kw::testing::Reply{200, "late", "text/html", {}};
                                });
       },
       60, kGADErrorNetworkError, false, nullptr},
  };
  size_t told = recorder_->events.size();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.arrange();
    kw::testing::LogCapture log;
    const size_t built = buildCalls();
    // The timed reload of the ad before.
    advance(30);
    if (row.wait > 0) {
      // The request is out (or the core page holds it) before its own time-out runs.
      ASSERT_TRUE(spinMainUntilOnHostTime(
          [&] { return row.code == kGADErrorTimeout ? buildCalls() > built : held->load(); }));
      EXPECT_TRUE(recorder_->events.size() == told);
      advance(row.wait);
    }
    ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() > told; }));
    kw::RunLoop::main().pump();
    ASSERT_EQ(recorder_->events.size(), told + 1);
    told = recorder_->events.size();
    EXPECT_EQ(recorder_->events.back(), "failed " + std::to_string(row.code));
    EXPECT_EQ(recorder_->errors.back().userInfo.count(kGADHttpStatusKey) == 1, row.hasHttpStatus);
    if (row.logLine) {
      EXPECT_TRUE(log.contains(row.logLine));
    }
    // A failed refresh replaces nothing: the first ad is still on screen.
    EXPECT_NE(bannerLine().find("Fonts for every script"), std::string::npos) << bannerLine();
    // The ad server answered (or could not be reached while the network can): not offline.
    EXPECT_FALSE(delegate_->networkError());
    EXPECT_EQ(count("/ping/impression"), 1u);
  }
  release.now();
  // After the last failure the timer still brings the next ad.
  adServer_->server().on("GET", "/ad", [this](const kw::testing::RecordedRequest&) {
    return titledAd("Back again", "30");
  });
  advance(30);
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() > told; }));
  EXPECT_EQ(recorder_->events.back(), "received");
}

// A creative that starts looping once it has shown costs the application nothing: each
// refresh's ad, given to the page that no longer answers, renders with its impression, and the
// Browse page, drawn all along, keeps its text. Ad content runs in web processes of its own,
// which the application's pages never share.
TEST_F(BannerAdTest, ACreativeThatLoopsCostsNeitherTheNextAdsNorTheBrowsePage) {
  kw::testing::LocalHttpServer sites;
  sites.on(
      "GET", "/",
      kw::testing::Reply{200,
                         "<html><head><title>Browse</title></head><body>Fonts to try</body></html>",
                         "text/html",
                         {}});
  BrowserWebViewController::setSitesForTesting(
      BrowserSites{sites.baseUrl(), sites.baseUrl(), sites.baseUrl()});
  kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  std::shared_ptr<void> restoreAtEnd(nullptr, [](void*) {
    BrowserWebViewController::setSitesForTesting(std::nullopt);
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
  });
  auto loopingAd = [&](int number) { return adServer_->loopingAd(number, 0, "10"); };
  auto requested = [&](const std::string& path, int number) {
    return adServer_->requestedForAd(path, number);
  };
  // The screen as drawn, at most twice a second while the test waits: each drawing waits on
  // the pages shown, the looping creative's among them.
  std::string drawn;
  auto lastDrawn = std::chrono::steady_clock::time_point();
  auto drawNowAndThen = [&] {
    if (std::chrono::steady_clock::now() - lastDrawn < std::chrono::milliseconds(500)) return;
    drawn = run("draw");
    lastDrawn = std::chrono::steady_clock::now();
    EXPECT_NE(drawn.find("Fonts to try"), std::string::npos) << drawn;
  };
  adServer_->setAdReply(loopingAd(1));
  launchWithRecorder();
  ASSERT_TRUE(spinMainUntilOnHostTime(
      [&] { return run("draw").find("Fonts to try") != std::string::npos; }));

  constexpr int kAds = 3;
  for (int number = 1; number <= kAds; ++number) {
    SCOPED_TRACE("ad " + std::to_string(number));
    ASSERT_TRUE(spinMainUntilOnHostTime([&] {
      drawNowAndThen();
      return requested("/ping/impression", number);
    }));
    ASSERT_TRUE(spinMainUntilOnHostTime([&] { return requested("/creative/looping", number); }));
    if (number == kAds) break;
    // The next ad is given to the page while it loops.
    adServer_->setAdReply(loopingAd(number + 1));
    advance(10);
  }
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == kAds; }));
  EXPECT_EQ(recorder_->events, std::vector<std::string>(kAds, "received"));
  lastDrawn = {};
  drawNowAndThen();
}

// A creative that navigates itself every millisecond to an address that would leave the
// application has the auto-click guard tell the core page each time. Those notices never wait
// on the page, so no wait on a page runs inside another: the screen answers each command after
// one wait on each page it shows at most.
TEST_F(BannerAdTest, ACreativeThatNavigatesItselfEveryMillisecondNestsNoWaitOnAPage) {
  adServer_->setAdReply(kw::testing::Reply{
      200,
      "<html><head><title>Restless ad</title><script>setInterval(function () {"
      " location = 'itms-apps://apps.kernwell.localhost/app'; }, 1);</script></head>"
      "<body>ad</body></html>",
      "text/html",
      {{"X-Deze-Tracking-Urls", adServer_->server().url("/ping/impression")}}});
  launchWithRecorder();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return count("/ping/impression") == 1; }));
  auto blockedAtCore = [] {
    const kw::Value events = AdServerFixture::eventsReceivedByCorePage();
    size_t blocked = 0;
    for (size_t i = 0; i < events.count(); ++i)
      blocked += events[i]["name"].stringValue() == "navigationBlocked";
    return blocked;
  };
  ASSERT_TRUE(spinMainUntilOnHostTime([&] {
    EXPECT_NE(bannerLine().find("Restless ad"), std::string::npos);
    return blockedAtCore() >= 100;
  }));
  EXPECT_EQ(kw::UIWebView::deepestPageWaitForTesting(), 1);
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"received"});
}

TEST_F(BannerAdTest, WithDefaultSettingsTheBannerFailsOnceForWantOfItsServer) {
  adServer_.reset();
  launchWithRecorder();
  // Without a server the core page may have failed while the application launched, before
  // the recorder was there: then the slot tells (state 1) instead.
  ASSERT_TRUE(spinMainUntilOnHostTime([&] {
    return !recorder_->events.empty() || banner_->slot()->state() == GADSlotState::SDKCoreNotLoaded;
  }));
  kw::RunLoop::main().pump();
  if (!recorder_->events.empty()) {
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"failed 2"});
  }
  EXPECT_EQ(banner_->slot()->state(), GADSlotState::SDKCoreNotLoaded);
  EXPECT_NE(bannerLine().find("no ad"), std::string::npos) << bannerLine();
}

}  // namespace
