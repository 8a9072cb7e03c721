// What a view pool saves: a fresh web view (which starts its own web process) loading a 10 KB
// creative with jQuery until the creative's ready handler has run, against the same page in a
// view that is reused. Both load from a local HTTP server; the ratio is fresh / reused, printed
// for reference (the pool's own benchmark holds the goal). A fresh view takes over a second,
// so few of them make a sample.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/testing/BenchmarkRatio.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/web/UIWebView.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::Reply;

// The creative tells the host its ready handler ran with a gmsg message, as ads do.
class ReadyDelegate : public kw::UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(kw::UIWebView&, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType) override {
    if (request.url.rfind("gmsg://ready", 0) == 0) {
      ++ready;
      return false;
    }
    return true;
  }
  int ready = 0;
};

std::string creative() {
  std::string page =
      "<!DOCTYPE html><html><head><script src='/jquery.js'></script><style>"
      ".cell{display:inline-block;width:30px;height:10px;background:#8ac}</style></head><body>";
  for (int i = 0; page.size() < 10 * 1024 - 200; ++i)
    page += "<div class=cell id=c" + std::to_string(i) + ">" + std::to_string(i) + "</div>";
  return page +
         "<script>$(function () { $('.cell').css('opacity', 0.9);"
         "location.href = 'gmsg://ready'; });</script></body></html>";
}

struct Fixture {
  Fixture() {
    std::ifstream in("/usr/share/javascript/jquery/jquery.min.js", std::ios::binary);
    std::stringstream jquery;
    jquery << in.rdbuf();
    server.on("GET", "/jquery.js", Reply{200, jquery.str(), "application/javascript", {}});
    server.on("GET", "/creative.html", Reply{200, creative(), "text/html", {}});
  }
  LocalHttpServer server;
};

Fixture& fixture() {
  static auto* shared = new Fixture();
  return *shared;
}

bool loadUntilReady(kw::UIWebView& view, ReadyDelegate& delegate) {
  int before = delegate.ready;
  view.loadRequest(kw::web::requestWithURL(fixture().server.url("/creative.html")));
  return kw::testing::spinMainUntil([&] { return delegate.ready > before; },
                                    std::chrono::seconds(30));
}

void BM_FreshViewLoadsCreative(benchmark::State& state) {
  auto delegate = std::make_shared<ReadyDelegate>();
  for (auto _ : state) {
    auto view = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 320, 50));
    view->setDelegate(delegate);
    if (!loadUntilReady(*view, *delegate)) state.SkipWithError("the creative never got ready");
  }
}
BENCHMARK(BM_FreshViewLoadsCreative)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReusedViewLoadsCreative(benchmark::State& state) {
  auto delegate = std::make_shared<ReadyDelegate>();
  auto view = std::make_shared<kw::UIWebView>(kw::CGRectMake(0, 0, 320, 50));
  view->setDelegate(delegate);
  loadUntilReady(*view, *delegate);  // the view and its process exist before the timing
  for (auto _ : state) {
    if (!loadUntilReady(*view, *delegate)) state.SkipWithError("the creative never got ready");
  }
}
BENCHMARK(BM_ReusedViewLoadsCreative)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  kw::testing::runBenchmarksWithRatios(argc, argv,
                                       {{"BM_FreshViewLoadsCreative/iterations:3/real_time",
                                         "BM_ReusedViewLoadsCreative/iterations:15/real_time",
                                         "fresh view / reused view (reference)"}});
  return 0;
}
