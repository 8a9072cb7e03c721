// The SDK core page's answers come from the ad server's JavaScript. Input: lines of URLs the
// page navigates to (gmsg messages and anything else), including "loadAd" answers whose "ad"
// and "header" are JSON of any shape. Three questions wait when they arrive; every question is
// answered at most once, whatever the page says and however often, and whether the page or
// the question's time-out answers first.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"

namespace {

// A core page that loads at once and keeps the commands it is given.
class InstantCorePage : public GADWebView {
 public:
  void loadRequest(kw::URLRequest request) override {
    auto listener = delegate();
    if (listener && listener->webViewShouldStartLoadWithRequest(*this, request, 5))
      listener->webViewDidFinishLoad(*this);
  }
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script) override {
    if (script.starts_with("typeof")) return "core";
    evaluateJavaScript(script);
    return {};
  }
  void evaluateJavaScript(std::string_view script) override {
    if (script.starts_with("DEZE_buildAdURL")) ++questions;
  }
  int questions = 0;
};

class CountingClient : public GADSDKCoreControllerDelegate {
 public:
  std::optional<kw::Dictionary> requestParameters() override {
    return kw::Dictionary{{"slotname", "unit/fuzz"}, {"extras", kw::Dictionary{{"a", 1}}}};
  }
  void setRequestID(const std::string&) override {}
  void loadAdURLWithParameters(const kw::Dictionary&) override { ++answers; }
  void loadAd(const std::shared_ptr<GADAd>&, const kw::Value&) override { ++answers; }
  void invalidJavaScriptRequest() override { ++answers; }
  void failedJavaScriptFile() override { ++answers; }
  void failedToBuildAdURLWithError(const GADRequestError&) override { ++answers; }
  int answers = 0;
};

std::shared_ptr<InstantCorePage>& lastPage() {
  static std::shared_ptr<InstantCorePage> page;
  return page;
}

void installInstantPages() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GADCreativeClasses classes;
  classes.makeWebView = [](kw::CGRect) -> std::shared_ptr<GADWebView> {
    lastPage() = std::make_shared<InstantCorePage>();
    return lastPage();
  };
  GADCreativeClasses::install(classes);
}

void drainMain() {
  while (kw::RunLoop::main().pump() > 0) {
  }
}

// Lets go of an input's controller and page and waits until the work they started has let go
// of what it holds: what outlives an input looks like a leak to the fuzzer, which then checks
// the whole heap after every input.
void letGo(std::shared_ptr<GADSDKCoreController> controller,
           std::shared_ptr<InstantCorePage> page) {
  controller.reset();
  page.reset();
  lastPage().reset();
  GADSDKCoreController::resetForTesting();
  while (kw::dispatchBlocksUnderWay() > 0) {
    drainMain();
    std::this_thread::yield();
  }
  drainMain();
}

// Calls that fall due are handed to the main queue in the order of their times by a thread of
// their own, some time after the clock moved. A call due now, asked for after the move, comes
// behind them all: once it has run on the main queue, so have they.
void runCallsDue() {
  bool arrived = false;
  kw::DispatchQueue::main()->after(kw::Clock::Duration::zero(), [&arrived] { arrived = true; });
  if (!kw::RunLoop::main().spinUntil([&] { return arrived; }, std::chrono::seconds(10)))
    __builtin_trap();
}

// Time moves only when an input has been read: then the questions' time-outs fall due and
// run, and nothing an input set up outlives it (calls left waiting for time would look like
// a leak to the fuzzer, which then checks every input for leaks).
kw::ManualClock& manualClock() {
  static const auto manual = [] {
    auto made = std::make_shared<kw::ManualClock>();
    kw::Clock::install(made);
    return made;
  }();
  return *manual;
}

}  // namespace

// The constants the page sends are stored in the user defaults of a device root of our own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kw::useTemporaryDeviceRoot();
  manualClock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  installInstantPages();
  GADSDKCoreController::resetForTesting();
  auto controller = GADSDKCoreController::sharedInstance();
  auto page = lastPage();
  std::vector<std::shared_ptr<CountingClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_shared<CountingClient>());
    controller->buildAdURL(clients.back());
  }
  // The questions are built on the core's own queue.
  kw::RunLoop::main().spinUntil([&] { return page->questions == 3; }, std::chrono::seconds(10));
  if (page->questions != 3) __builtin_trap();

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    kw::URLRequest request;
    request.url = input.substr(start, end - start);
    controller->activeSDKCoreWebView()->webViewShouldStartLoadWithRequest(*page, request, 5);
    drainMain();
    start = end + 1;
  }
  drainMain();
  manualClock().advanceSeconds(GADSDKCoreController::kAnswerTimeoutSeconds + 1);
  runCallsDue();
  drainMain();
  for (const auto& client : clients) {
    if (client->answers > 1) __builtin_trap();
  }
  letGo(std::move(controller), std::move(page));
  return 0;
}
