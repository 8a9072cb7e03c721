// The MRAID interceptor on real pages: which requests it takes, the script each kind of ad
// gets from the script host, failed fetches that never run as script, and the count that
// never goes below 0.
#include <gtest/gtest.h>

#include "AdRoadTestSupport.h"
#include "ads/creative/GADAdURLStash.h"
#include "ads/creative/GADAdWebViewDelegate.h"
#include "ads/creative/GADBannerWebViewDelegate.h"
#include "ads/creative/GADMRAIDInterceptorProtocol.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "ads/creative/GADRenderedWebView.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/CutOffServer.h"
#include "platform/testing/Gate.h"
#include "platform/testing/LocalHttpServer.h"

namespace {

using ad_road::waitFor;

// The interceptor's switches are a process-wide shared object, so each SetUp allows them, zeroes
// the counter and points all three implementation paths at host_. Each path serves a script that
// sets window.kind to its own kind name.
class MRAIDInterceptorTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerAdCreativeClasses();
    auto& s = switches();
    s.allow();
    s.resetCanInitWithRequestCounter();
    s.setBannerImplementationPath(host_.url("/mraid/banner.js"));
    s.setInterstitialImplementationPath(host_.url("/mraid/interstitial.js"));
    s.setExpandedBannerImplementationPath(host_.url("/mraid/expanded.js"));
    for (const char* kind : {"banner", "interstitial", "expanded"}) {
      host_.on(
          "GET", std::string("/mraid/") + kind + ".js",
          kw::testing::Reply{
              200, std::string("window.kind = '") + kind + "';", "application/javascript", {}});
    }
    // The 500 reply's body is valid script that would set window.kind, so a test can tell whether
    // a failed fetch was run anyway.
    host_.on("GET", "/mraid/error.js",
             kw::testing::Reply{500, "window.kind = 'error page';", "application/javascript", {}});
  }
  static GADCountedMRAIDInterceptorSwitches& switches() {
    return GADCountedMRAIDInterceptorSwitches::shared();
  }
  // An empty referer means the Referer header is left out entirely.
  static kw::web::URLRequest scriptRequest(const std::string& url, const std::string& referer) {
    auto request = kw::web::requestWithURL(url);
    if (!referer.empty()) request.setValueForHTTPHeaderField(referer, "Referer");
    return request;
  }
  // A page of `view` under the creative server that includes "mraid.js"; what kind of script
  // ran, once the page has loaded ("undefined" when none).
  std::string kindServedTo(const std::shared_ptr<GADRenderedWebView>& view) {
    // Because the page is based at creative_'s "/ad/", the relative "mraid.js" is requested as
    // "/ad/mraid.js" with that page as referer.
    view->loadHTMLString("<script src='mraid.js'></script>", creative_.url("/ad/"));
    EXPECT_TRUE(waitFor([&] { return view->didReceiveLoadEvent(); }));
    // String() turns an unset window.kind into "undefined", which is how "no script ran" is
    // recognised.
    return view->stringByEvaluatingJavaScriptFromString("String(window.kind)");
  }

  kw::testing::LocalHttpServer host_;
  kw::testing::LocalHttpServer creative_;
};

// Loading the view under creative_'s "/ad/" makes that URL a known referer. A referer of
// creative_'s "/other" is refused.
TEST_F(MRAIDInterceptorTest, OnlyMraidJsOfARegisteredPageWhileASlotRequestsIsTaken) {
  auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  view->loadHTMLString("<p>ad</p>", creative_.url("/ad/"));
  const std::string page = creative_.url("/ad/");
  struct Case {
    const char* name;
    std::string url;
    std::string referer;
    // `raises` is how many times the counter is raised before the check; 0 stands for no slot
    // requesting.
    int64_t raises;
    bool allowed;
    bool taken;
  };
  // Each case differs from "registered page" in one field. The script's directory does not matter
  // ("/x/" is still taken), but the name must be exactly "mraid.js", and the implementation's own
  // URL is refused.
  const Case cases[] = {
      {"registered page", creative_.url("/ad/mraid.js"), page, 1, true, true},
      {"another page's script", creative_.url("/x/mraid.js"), page, 1, true, true},
      {"no slot requesting", creative_.url("/ad/mraid.js"), page, 0, true, false},
      {"disallowed", creative_.url("/ad/mraid.js"), page, 1, false, false},
      {"no referer", creative_.url("/ad/mraid.js"), "", 1, true, false},
      {"unknown page", creative_.url("/ad/mraid.js"), creative_.url("/other"), 1, true, false},
      {"other script", creative_.url("/ad/mraid.jsx"), page, 1, true, false},
      {"the implementation itself", host_.url("/mraid/banner.js"), page, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is zeroed for each case so that raises from earlier cases do not add up.
    switches().resetCanInitWithRequestCounter();
    for (int64_t i = 0; i < c.raises; ++i) switches().enableCanInitWithRequest();
    c.allowed ? switches().allow() : switches().disallow();
    EXPECT_EQ(GADMRAIDInterceptorProtocol::canInitWithRequest(scriptRequest(c.url, c.referer)),
              c.taken);
  }
  switches().allow();
  // The counter is still 1 from the last case. Pointing the banner implementation at the
  // creative's own "mraid.js" gets that request refused, so the interceptor never answers a
  // request for its own source.
  switches().setBannerImplementationPath(creative_.url("/ad/mraid.js"));
  EXPECT_FALSE(GADMRAIDInterceptorProtocol::canInitWithRequest(
      scriptRequest(creative_.url("/ad/mraid.js"), page)));
}

// A banner delegate's page gets the banner script and a plain ad delegate's page gets the expanded
// one. A 500 reply, an unreachable host, or no path at all each leave no script run.
TEST_F(MRAIDInterceptorTest, EachKindOfAdGetsItsScriptAndFailedFetchesNeverRunAsScript) {
  switches().enableCanInitWithRequest();
  auto banner = GADBannerView::initWithAdSize(kGADAdSizeBanner);
  auto slot = banner->slot();
  auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  auto bannerDelegate = std::make_shared<GADBannerWebViewDelegate>(slot);
  view->setDelegate(bannerDelegate);
  EXPECT_EQ(kindServedTo(view), "banner");

  auto expanded = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 480));
  auto webAppDelegate = std::make_shared<GADAdWebViewDelegate>();
  expanded->setDelegate(webAppDelegate);
  EXPECT_EQ(kindServedTo(expanded), "expanded");

  // The 500 reply's body is script, yet it must not run.
  switches().setBannerImplementationPath(host_.url("/mraid/error.js"));
  EXPECT_EQ(kindServedTo(view), "undefined");
  switches().setBannerImplementationPath(std::string("http://127.0.0.1:1/mraid.js"));
  EXPECT_EQ(kindServedTo(view), "undefined");
  switches().setBannerImplementationPath(std::nullopt);
  EXPECT_EQ(kindServedTo(view), "undefined");
}

// A script host that breaks off its answer, or never answers, fails the script: the page goes
// on without MRAID rather than running part of it, or hanging on it.
TEST_F(MRAIDInterceptorTest, AScriptCutOffOrNeverAnsweredNeverRuns) {
  switches().enableCanInitWithRequest();
  auto banner = GADBannerView::initWithAdSize(kGADAdSizeBanner);
  auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
  auto bannerDelegate = std::make_shared<GADBannerWebViewDelegate>(banner->slot());
  view->setDelegate(bannerDelegate);

  // The cut-off server answers exactly once, and the partial script must not run.
  kw::testing::CutOffServer cutting("window.kind = 'cut';", "application/javascript", 4096);
  switches().setBannerImplementationPath(cutting.url("/mraid/banner.js"));
  EXPECT_EQ(kindServedTo(view), "undefined");
  EXPECT_EQ(cutting.answered(), 1u);

  // The manual clock lets the fetch timeout pass without waiting in real time.
  kw::ScopedManualClock clock;
  auto gate = std::make_shared<kw::testing::Gate>();
  // The handler blocks on the gate, so the script host does not answer while the test runs.
  host_.on("GET", "/mraid/silent.js", [gate](const kw::testing::RecordedRequest&) {
    gate->wait();
    return kw::testing::Reply{200, "window.kind = 'late';", "application/javascript", {}};
  });
  switches().setBannerImplementationPath(host_.url("/mraid/silent.js"));
  view->loadHTMLString("<script src='mraid.js'></script>", creative_.url("/ad/"));
  // The wait ends once the request has reached the host, so the fetch is known to be in flight
  // before the clock moves.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& request : host_.requests()) {
      if (request.path == "/mraid/silent.js") return true;
    }
    return false;
  }));
  EXPECT_FALSE(view->didReceiveLoadEvent());
  // Moving the clock one second past the timeout must fail the fetch. The page then finishes
  // loading without the script.
  clock.advanceSeconds(GADMRAIDInterceptorProtocol::kScriptFetchTimeout + 1);
  ASSERT_TRUE(waitFor([&] { return view->didReceiveLoadEvent(); }));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("String(window.kind)"), "undefined");
  // Releasing the gate lets the blocked handler return before host_ is torn down.
  gate->release();
}

// A disable with the count at 0 leaves it at 0, and one enable followed by two disables also ends
// at 0.
TEST_F(MRAIDInterceptorTest, TheCountNeverGoesBelowZero) {
  switches().disableCanInitWithRequest();
  EXPECT_EQ(switches().enableCount(), 0);
  switches().enableCanInitWithRequest();
  switches().disableCanInitWithRequest();
  switches().disableCanInitWithRequest();
  EXPECT_EQ(switches().enableCount(), 0);
  // SetUp's allow() is still in force, so the false here comes from the count alone.
  EXPECT_FALSE(switches().isEnabledAndAllowed());
}

}  // namespace
