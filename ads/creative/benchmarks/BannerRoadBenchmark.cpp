// The road of one banner ad: loadRequest to adViewDidReceiveAd of a banner in a window, the SDK
// core page already loaded, against the tests' ad server on loopback (core page, ad response,
// HTML rendered in the banner's web view). Baseline in the same run: the web engine's own steps
// for the same page, as plain calls (the bare fetch of the ad response, one script, one
// message from a page, the ad's HTML loaded in a shown view). For reference, the road against
// the bare fetch and one script alone, which leaves out loading the HTML.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ads/core/public/GADBannerView.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "ads/creative/GADCreativeRuntime.h"
#include "platform/device/DeviceRoot.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/web/UIWebView.h"
#include "platform/web/WebRequest.h"

namespace {

constexpr const char* kAdPage =
    "<!DOCTYPE html><html><head><title>Road ad</title></head>"
    "<body style='margin:0;background:#2a6'><p>Fonts for every script</p></body></html>";

class CountingBannerDelegate : public GADBannerViewDelegate {
 public:
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) override { ++received; }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                         const GADRequestError&) override {
    ++failed;
  }
  int received = 0;
  int failed = 0;
};

// Collects one response body.
class BodyDelegate : public kw::URLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(const kw::HTTPURLResponse&) override {}
  void connectionDidReceiveData(const kw::Data& chunk) override {
    body.insert(body.end(), chunk.begin(), chunk.end());
  }
  void connectionDidFinishLoading() override { done = true; }
  void connectionDidFailWithError(const kw::Error&) override { done = failed = true; }
  std::string body;
  bool done = false;
  bool failed = false;
};

// Counts the page's message navigations (refused, as the ads library refuses them) and its
// finished loads.
class PageWatch : public kw::UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(kw::UIWebView&, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType) override {
    if (!request.url.starts_with("gmsg:")) return true;
    ++messages;
    return false;
  }
  void webViewDidFinishLoad(kw::UIWebView&) override { ++finished; }
  void webViewDidFailLoadWithError(kw::UIWebView&, const kw::Error&) override { ++failed; }
  int messages = 0;
  int finished = 0;
  int failed = 0;
};

// A page's answer as the core page gives it: a hidden frame navigating to a message address,
// dropped again at once, so that the page does not gather frames from one run to the next.
constexpr const char* kMessageScript =
    "var f = document.createElement('iframe'); f.style.display = 'none';"
    "f.src = 'gmsg://sdk-core/loadAdURL?request_id=1'; document.documentElement.appendChild(f);"
    "f.parentNode.removeChild(f);";

// The device root, the ad server, a banner in a key window, and a page for the baseline's
// script. Made once and kept for the process's life.
struct Road {
  Road() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kernwell-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) kw::DeviceRoot::setPath(pattern);
    registerAdCreativeClasses();
    GADSDKCoreController::resetForTesting();
    server = std::make_unique<AdServerFixture>();
    server->setAdReply(kw::testing::Reply{200, kAdPage, "text/html", {}});

    window = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    root = std::make_shared<kw::UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    banner = GADBannerView::initWithFrame(kw::CGRectMake(0, 64, 320, 50));
    banner->setAdUnitID("bench/banner");
    banner->setRootViewController(root);
    banner->setDelegate(delegate);
    root->view()->addSubview(banner);

    page = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 320, 50));
    page->loadHTMLString(kAdPage, server->baseUrl() + "/creative/");
    kw::testing::spinMainUntil([&] { return !page->isLoading() && page->title() == "Road ad"; },
                               std::chrono::seconds(30));
    page->setDelegate(watch);
    shown = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 320, 50));
    shown->setDelegate(watch);
    root->view()->addSubview(shown);
  }

  // One banner request to its end; false when it failed or never ended.
  bool loadBanner() {
    const int before = delegate->received;
    const int failedBefore = delegate->failed;
    banner->loadRequest(GADRequest::request());
    kw::testing::spinMainUntil(
        [&] { return delegate->received > before || delegate->failed > failedBefore; },
        std::chrono::seconds(60));
    return delegate->received > before;
  }

  // The same ad response over a bare connection, then one script in the loaded page.
  bool fetchAndEvaluate() {
    auto body = std::make_shared<BodyDelegate>();
    auto connection =
        kw::URLConnection::make(kw::web::requestWithURL(server->adURLForRequestID("1")), body,
                                kw::Delivery::onRunLoop(kw::RunLoop::main()));
    connection->start();
    kw::testing::spinMainUntil([&] { return body->done; }, std::chrono::seconds(60));
    if (body->failed || body->body.empty()) return false;
    return page->stringByEvaluatingJavaScriptFromString("document.title") == "Road ad";
  }

  // The web engine's part of the road as plain calls: the bare fetch, one message from a page
  // through a hidden frame (as the core page answers), and the ad's HTML loaded in a shown view
  // until it finishes. What the road takes over this is the library's own.
  bool engineSteps() {
    if (!fetchAndEvaluate()) return false;
    const int messages = watch->messages;
    page->stringByEvaluatingJavaScriptFromString(kMessageScript);
    kw::testing::spinMainUntil([&] { return watch->messages > messages; },
                               std::chrono::seconds(60));
    const int finished = watch->finished;
    const int failed = watch->failed;
    shown->loadHTMLString(kAdPage, server->adURLForRequestID(std::to_string(++shownPages)));
    kw::testing::spinMainUntil([&] { return watch->finished > finished || watch->failed > failed; },
                               std::chrono::seconds(60));
    return watch->messages > messages && watch->finished > finished;
  }

  std::unique_ptr<AdServerFixture> server;
  std::shared_ptr<kw::UIWindow> window;
  std::shared_ptr<kw::UIViewController> root;
  std::shared_ptr<GADBannerView> banner;
  std::shared_ptr<CountingBannerDelegate> delegate = std::make_shared<CountingBannerDelegate>();
  std::shared_ptr<kw::UIWebView> page;
  std::shared_ptr<PageWatch> watch = std::make_shared<PageWatch>();
  std::shared_ptr<kw::UIWebView> shown;
  int shownPages = 0;
};

Road& road() {
  static auto* shared = new Road();
  return *shared;
}

void BM_BannerRoad(benchmark::State& state) {
  Road& r = road();
  // The core page loads with the first request, outside the timing.
  if (!r.loadBanner()) state.SkipWithError("the first banner ad never arrived");
  for (auto _ : state) {
    if (!r.loadBanner()) state.SkipWithError("a banner ad never arrived");
  }
}
BENCHMARK(BM_BannerRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BareFetchAndScript(benchmark::State& state) {
  Road& r = road();
  r.fetchAndEvaluate();
  for (auto _ : state) {
    if (!r.fetchAndEvaluate()) state.SkipWithError("the bare fetch failed");
  }
}
BENCHMARK(BM_BareFetchAndScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_EngineSteps(benchmark::State& state) {
  Road& r = road();
  r.engineSteps();
  for (auto _ : state) {
    if (!r.engineSteps()) state.SkipWithError("an engine step failed");
  }
}
BENCHMARK(BM_EngineSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_BannerRoad/iterations:20/real_time", "BM_EngineSteps/iterations:20/real_time",
        "banner road / its web engine steps for the same page as plain calls", 1.3},
       {"BM_BannerRoad/iterations:20/real_time", "BM_BareFetchAndScript/iterations:20/real_time",
        "banner road / bare fetch and one script, no HTML load (reference)"}});
  return 0;
}
