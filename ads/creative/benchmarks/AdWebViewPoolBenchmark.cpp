// What the ad web-view pool saves: a GADWebView made while the pool is warm (its wrapped web
// view taken from the pool, blanked when the last ad let it go) against a fresh UIWebView,
// which starts a web process of its own, each showing the same small creative until its
// script has run. The pooled path includes handing the web view back and its blanking, as
// every ad pays them. The ratio is pooled / fresh. A fresh view takes over half a second, so
// few of them make a sample.
#include <functional>
#include <memory>
#include <string>

#include "ads/creative/GADRenderedWebView.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/Spin.h"
#include "platform/web/UIWebView.h"

namespace {

constexpr const char* kCreative =
    "<!DOCTYPE html><html><body><div id=ad style='width:320px;height:50px;background:#8ac'>"
    "Kernwell fonts</div><script>location.href = 'gmsg://ready';</script></body></html>";
constexpr const char* kBaseURL = "http://ads.localhost/creative/";

bool isReady(const kw::URLRequest& request) {
  return request.url.rfind("gmsg://ready", 0) == 0;
}

class ReadyWebViewDelegate : public kw::UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(kw::UIWebView&, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType) override {
    if (!isReady(request)) return true;
    ++ready;
    return false;
  }
  int ready = 0;
};

class ReadyAdDelegate : public GADWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(GADWebView&, const kw::URLRequest& request,
                                         int64_t) override {
    if (!isReady(request)) return true;
    ++ready;
    return false;
  }
  int ready = 0;
};

bool waitUntil(const std::function<bool()>& done) {
  return kw::testing::spinMainUntil(done, std::chrono::seconds(30));
}

void BM_FreshUIWebViewShowsCreative(benchmark::State& state) {
  kw::useTemporaryDeviceRoot();
  auto delegate = std::make_shared<ReadyWebViewDelegate>();
  for (auto _ : state) {
    auto view = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 320, 50));
    view->setDelegate(delegate);
    const int before = delegate->ready;
    view->loadHTMLString(kCreative, kBaseURL);
    if (!waitUntil([&] { return delegate->ready > before; }))
      state.SkipWithError("the creative never ran");
  }
}
BENCHMARK(BM_FreshUIWebViewShowsCreative)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

void BM_PooledGADWebViewShowsCreative(benchmark::State& state) {
  kw::useTemporaryDeviceRoot();
  auto delegate = std::make_shared<ReadyAdDelegate>();
  auto pool = GADRenderedWebView::webViewCache();
  // Warms the pool: one wrapped web view made, used, handed back and blanked.
  auto show = [&] {
    auto view = GADRenderedWebView::make(kw::CGRectMake(0, 0, 320, 50));
    view->setDelegate(delegate);
    const int before = delegate->ready;
    view->loadHTMLString(kCreative, kBaseURL);
    const bool ran = waitUntil([&] { return delegate->ready > before; });
    view.reset();
    return ran && waitUntil([&] { return pool->count() > 0; });
  };
  show();
  for (auto _ : state) {
    if (!show()) state.SkipWithError("the creative never ran, or its web view was not pooled");
  }
}
BENCHMARK(BM_PooledGADWebViewShowsCreative)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(argc, argv,
                                       {{"BM_PooledGADWebViewShowsCreative/iterations:30/real_time",
                                         "BM_FreshUIWebViewShowsCreative/iterations:4/real_time",
                                         "pooled GADWebView / fresh UIWebView", 0.2}});
  return 0;
}
