// The publisher-ad-server banner and interstitial over the ad server fixture: app events of
// their creatives reach the app-event delegate, and raw HTML ads that the publisher renders
// report clicks, impressions and rendering back to the slot.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "MediationRoadTest.h"
#include "ads/core/public/ZIZBannerView.h"
#include "ads/core/public/ZIZInterstitial.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/core/util/GADMacros.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::spinMainUntilOnHostTime;

// Collects every message passed to the log checker, in order, so a test can compare exact log
// lines.
class LogLines : public GADLogChecker {
 public:
  void message(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Records app events as "<receiver> <name> <info or (none)>" and load outcomes.
class Recorder : public GADAppEventDelegate,
                 public GADBannerViewDelegate,
                 public GADInterstitialDelegate {
 public:
  // An event without info is recorded with "(none)", which keeps a missing value apart from an
  // empty string.
  void adViewDidReceiveAppEvent(const std::shared_ptr<GADBannerView>&, const std::string& name,
                                const std::optional<std::string>& info) override {
    events.push_back("banner " + name + " " + info.value_or("(none)"));
  }
  void interstitialDidReceiveAppEvent(const std::shared_ptr<GADInterstitial>&,
                                      const std::string& name,
                                      const std::optional<std::string>& info) override {
    events.push_back("interstitial " + name + " " + info.value_or("(none)"));
  }
  // Load outcomes go to a separate list, so waiting on events is not disturbed by "received".
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) override {
    loads.push_back("received");
  }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                         const GADRequestError& e) override {
    loads.push_back("failed " + std::to_string(e.code));
  }
  void interstitialDidReceiveAd(const std::shared_ptr<GADInterstitial>&) override {
    loads.push_back("received");
  }
  std::vector<std::string> events;
  std::vector<std::string> loads;
};

// A creative that sends three app events once loaded: with info, without info, without name.
const char* kEventfulCreative = R"(<html><body><script>
function gmsg(query) {
  var frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'gmsg://ads/appEvent?' + query;
  document.body.appendChild(frame);
}
window.onload = function () {
  gmsg('name=score&info=' + encodeURIComponent('{"points": 3}'));
  setTimeout(function () { gmsg('name=bare'); }, 0);
  setTimeout(function () { gmsg('info=nameless'); }, 0);
  setTimeout(function () { gmsg('name=last&info=x'); }, 0);
};
</script></body></html>)";

class ZIZAdObjectsTest : public mediation_testing::MediationRoadTest {
 protected:
  void SetUp() override {
    MediationRoadTest::SetUp();
    // The checker is installed after the base fixture is set up and removed before it is torn
    // down, so it sees only the test body's messages.
    GADMacros::setLogChecker(log_);
  }
  void TearDown() override {
    GADMacros::setLogChecker(nullptr);
    MediationRoadTest::TearDown();
  }

  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
};

TEST_F(ZIZAdObjectsTest, AppEventsReachTheBannersAndTheInterstitialsDelegate) {
  server_->setAdReply(kw::testing::Reply{200, kEventfulCreative, "text/html", {}});
  // The creative sends four messages, but the one with info and no name is expected not to arrive,
  // leaving three. The URL-encoded info arrives decoded as {"points": 3}.
  const std::vector<std::string> expected{"score {\"points\": 3}", "bare (none)", "last x"};
  // Prefixes each expected line with the receiver, for example "banner bare (none)", so one list
  // checks both the banner and the interstitial.
  auto prefixed = [&](const std::string& who) {
    std::vector<std::string> lines;
    for (const auto& line : expected) lines.push_back(who + " " + line);
    return lines;
  };

  auto banner = ZIZBannerView::initWithAdSize(GADAdSizeFromCGSize(kw::CGSizeMake(320, 50)));
  banner->setAdUnitID("unit/ziz");
  banner->setRootViewController(root_);
  banner->setDelegate(recorder_);
  banner->setAppEventDelegate(recorder_);
  banner->loadRequest(GADRequest::request());
  // Waits for exactly three events; ASSERT stops the test when the wait gives up, instead of
  // comparing a partial list.
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == 3; }));
  EXPECT_EQ(recorder_->events, prefixed("banner"));

  // The recorder is shared, so the banner's events are cleared before the interstitial loads.
  recorder_->events.clear();
  auto interstitial = ZIZInterstitial::make();
  interstitial->setAdUnitID("unit/ziz-interstitial");
  interstitial->setDelegate(recorder_);
  interstitial->setAppEventDelegate(recorder_);
  interstitial->loadRequest(GADRequest::request());
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return recorder_->events.size() == 3; }));
  EXPECT_EQ(recorder_->events, prefixed("interstitial"));
}

// What the publisher's raw-HTML delegate decides about an ad that allows custom rendering.
class RawDelegate : public ZIZRawHTMLBannerViewDelegate, public ZIZRawHTMLInterstitialViewDelegate {
 public:
  // Each time it is asked, the base URL is recorded. Returning nullopt stands for a delegate that
  // gives no answer.
  std::optional<bool> bannerViewShouldUseCustomRenderingForAdHTML(
      const std::shared_ptr<ZIZBannerView>&, const std::string& html,
      const std::string& baseURL) override {
    asked.push_back(baseURL);
    (void)html;
    return answer;
  }
  // With renders false the call returns false and stores nothing, which the test uses to model a
  // delegate without the render operation.
  bool bannerViewRenderRawHTMLAd(const std::shared_ptr<ZIZBannerView>&,
                                 const std::shared_ptr<ZIZRawHTMLAd>& ad) override {
    if (!renders) return false;
    raw = ad;
    return true;
  }
  std::optional<bool> interstitialShouldUseCustomRenderingForAdHTML(
      const std::shared_ptr<ZIZInterstitial>&, const std::string&,
      const std::string& baseURL) override {
    asked.push_back(baseURL);
    return answer;
  }
  // The interstitial call returns nothing, so the ad is always stored.
  void interstitialRenderRawHTMLAd(const std::shared_ptr<ZIZInterstitial>&,
                                   const std::shared_ptr<ZIZRawHTMLAd>& ad) override {
    raw = ad;
  }
  std::optional<bool> answer;
  bool renders = true;
  std::vector<std::string> asked;
  std::shared_ptr<ZIZRawHTMLAd> raw;
};

TEST_F(ZIZAdObjectsTest, TheCustomRenderingDecision) {
  const std::string html = "<html><head><title>raw</title></head><body>raw ad</body></html>";
  server_->setAdReply(
      kw::testing::Reply{200, html, "text/html", {{"X-Deze-Custom-Rendering-Allowed", "1"}}});
  // What the banner ends in: the publisher renders ("custom"), the library renders
  // ("received"), or the load fails.
  struct Case {
    // Shown by SCOPED_TRACE, so a failure names the case.
    const char* name;
    bool hasDelegate;
    std::optional<bool> answer;
    bool renders;
    // "custom", "received" or a load outcome such as "failed 12".
    std::string outcome;
    // The "Ignoring" log lines the case must produce, in order.
    std::vector<std::string> log;
  };
  const std::string refusal =
      "Ignoring delegate callback. Delegate does not conform to ZIZRawHTMLAdDelegate.\n"
      "Banner view: ZIZBannerView\nDelegate: ZIZRawHTMLBannerViewDelegate";
  // A delegate that gives no answer gets custom rendering, like one that says yes. Only an
  // explicit false, or having no delegate, leaves the rendering to the library.
  const Case cases[] = {
      {"no raw-HTML delegate", false, std::nullopt, true, "received", {}},
      {"a delegate that says no", true, false, true, "received", {}},
      {"a delegate that does not answer", true, std::nullopt, true, "custom", {}},
      {"a delegate that says yes", true, true, true, "custom", {}},
      // Nobody would ever report its rendering: the load fails and the banner goes on.
      {"a delegate without the render operation", true, true, false, "failed 12", {refusal}},
  };
  // Each case uses a new delegate, recorder and banner, so no state carries over except the shared
  // server and root controller.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = std::make_shared<RawDelegate>();
    raw->answer = c.answer;
    raw->renders = c.renders;
    auto recorder = std::make_shared<Recorder>();
    auto banner = ZIZBannerView::initWithAdSize(GADAdSizeFromCGSize(kw::CGSizeMake(320, 50)));
    banner->setAdUnitID("unit/raw");
    banner->setRootViewController(root_);
    banner->setDelegate(recorder);
    if (c.hasDelegate) banner->setRawHTMLBannerViewDelegate(raw);
    // Cleared just before the load, so only this case's lines are compared.
    log_->lines.clear();
    banner->loadRequest(GADRequest::request());
    if (c.outcome == "custom") {
      // While the publisher renders, the slot waits in RenderingAd and reports no load outcome, so
      // the wait is on the state instead.
      ASSERT_TRUE(spinMainUntilOnHostTime(
          [&] { return banner->slot()->state() == GADSlotState::RenderingAd; }));
      // Asked exactly once, with the root of the server rather than the full ad URL.
      EXPECT_EQ(raw->asked, std::vector<std::string>{server_->baseUrl() + "/"});
      ASSERT_TRUE(raw->raw);
      EXPECT_EQ(raw->raw->adHTML(), html);
      EXPECT_FALSE(banner->slot()->isReloadable());
    } else {
      // Waits for the first load outcome; exactly one must arrive.
      ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !recorder->loads.empty(); }));
      EXPECT_EQ(recorder->loads, std::vector<std::string>{c.outcome});
      EXPECT_TRUE(banner->slot()->isReloadable());
      EXPECT_FALSE(raw->raw);
      // Only when the library rendered the page itself does the banner describe it.
      if (c.outcome == "received") {
        EXPECT_EQ(banner->textDescription(), "raw");
      }
    }
    // Only lines starting with "Ignoring" are compared, so other log output does not affect the
    // case.
    std::vector<std::string> logged;
    for (const auto& line : log_->lines) {
      if (line.starts_with("Ignoring")) logged.push_back(line);
    }
    EXPECT_EQ(logged, c.log);
    // The same banner is reused: after a failed raw load it accepts a new request.
    if (c.outcome.starts_with("failed")) {
      // The next request works: once the delegate renders, the publisher gets the ad.
      raw->renders = true;
      banner->loadRequest(GADRequest::request());
      ASSERT_TRUE(spinMainUntilOnHostTime([&] { return raw->raw != nullptr; }));
      EXPECT_EQ(banner->slot()->state(), GADSlotState::RenderingAd);
    }
  }

  // The interstitial keeps the decision, and will not present a raw ad itself.
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    auto raw = std::make_shared<RawDelegate>();
    raw->answer = answer;
    auto interstitial = ZIZInterstitial::make();
    interstitial->setAdUnitID("unit/raw-interstitial");
    interstitial->setRawHTMLInterstitialDelegate(raw);
    interstitial->loadRequest(GADRequest::request());
    ASSERT_TRUE(spinMainUntilOnHostTime([&] { return !raw->asked.empty(); }));
    // Custom rendering is on exactly when the delegate gave no answer; false turns it off.
    EXPECT_EQ(interstitial->isCustomAdRenderingEnabled(), !answer.has_value());
    // With custom rendering on, presenting only logs this error line and compares it exactly.
    if (!answer.has_value()) {
      log_->lines.clear();
      interstitial->presentFromRootViewController(root_);
      EXPECT_EQ(log_->lines,
                std::vector<std::string>{"Error: Custom ad rendering is enabled. Please present "
                                         "interstitial view from rootViewController manually."});
    }
  }
}

TEST_F(ZIZAdObjectsTest, ARawAdReportsClicksImpressionsAndItsRendering) {
  // The reply names separate URLs for clicks, automatic impressions and manual impressions, so
  // each ping can be counted on its own path.
  server_->setAdReply(
      kw::testing::Reply{200,
                         "<html><body>raw</body></html>",
                         "text/html",
                         {{"X-Deze-Custom-Rendering-Allowed", "1"},
                          {"X-Deze-Click-Tracking-Urls", server_->server().url("/ping/click")},
                          {"X-Deze-Tracking-Urls", server_->server().url("/ping/auto")},
                          {"X-Deze-Manual-Tracking-Urls", server_->server().url("/ping/manual")}}});
  auto raw = std::make_shared<RawDelegate>();
  raw->answer = true;
  auto banner = ZIZBannerView::initWithAdSize(GADAdSizeFromCGSize(kw::CGSizeMake(320, 50)));
  banner->setAdUnitID("unit/raw");
  banner->setRootViewController(root_);
  // Manual impressions are switched on before loading, so the manual impression URL waits for an
  // explicit record.
  banner->setEnableManualImpressions(true);
  EXPECT_TRUE(banner->enableManualImpressions());
  banner->setRawHTMLBannerViewDelegate(raw);
  banner->loadRequest(GADRequest::request());
  ASSERT_TRUE(spinMainUntilOnHostTime([&] { return raw->raw != nullptr; }));

  // Reporting the finished view moves the slot from RenderingAd to ValidAd at once; no spin is
  // needed.
  raw->raw->finishedRenderingAdView(std::make_shared<kw::UIView>());
  EXPECT_EQ(banner->slot()->state(), GADSlotState::ValidAd);
  raw->raw->recordClick();
  ASSERT_TRUE(
      spinMainUntilOnHostTime([&] { return server_->requestsFor("/ping/click").size() == 1; }));
  // The raw ad's impression sends the manual and the automatic URL once each.
  raw->raw->recordImpression();
  ASSERT_TRUE(spinMainUntilOnHostTime([&] {
    return server_->requestsFor("/ping/manual").size() == 1 &&
           server_->requestsFor("/ping/auto").size() == 1;
  }));
  // The banner-level impression sends the manual URL again, bringing its count to two; the
  // automatic count is not checked here.
  banner->recordImpression();
  ASSERT_TRUE(
      spinMainUntilOnHostTime([&] { return server_->requestsFor("/ping/manual").size() == 2; }));
}

// Runs without the road fixture, since it needs only an ad object.
TEST(ZIZRawHTMLAdTest, TheBaseURLOfferedIsTheRootOfTheAds) {
  auto ad = std::make_shared<GADAd>();
  ad->setAdBaseURL("https://ads.localhost:8443/deep/path/ad.html?q=1");
  // Only the scheme, host and port are kept, followed by "/". An ad without a base URL gives an
  // empty string.
  EXPECT_EQ(ZIZRawHTMLBaseURL(ad), "https://ads.localhost:8443/");
  ad->setAdBaseURL(std::nullopt);
  EXPECT_EQ(ZIZRawHTMLBaseURL(ad), "");
  // A raw ad without its ad object reports to nobody.
  ZIZRawHTMLAd orphan("<p>", "https://ads.localhost/");
  orphan.recordClick();
  orphan.recordImpression();
}

}  // namespace
