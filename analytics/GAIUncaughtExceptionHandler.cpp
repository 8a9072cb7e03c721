#include "analytics/GAIUncaughtExceptionHandler.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "analytics/GAI.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIExceptionParser.h"
#include "analytics/GAILog.h"
#include "analytics/GAITracker.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"

namespace {

std::atomic<kw::UncaughtExceptionHandler> previousHandler{nullptr};
std::atomic<int32_t> handled{0};

constexpr double kDispatchWaitSeconds = 5.0;
constexpr double kRunLoopSliceSeconds = 0.01;

// Dispatches the stored hits and keeps the calling thread's run loop running until the
// dispatch reports its result or the wait runs out. A loop without sources is not spun: the
// thread waits for the result instead.
void dispatchAndWait() {
  struct Completion {
    std::mutex mutex;
    kw::ClockCondition condition{mutex};
    bool done = false;
  };
  auto completion = std::make_shared<Completion>();
  GAI::sharedInstance().dispatchWithCompletionHandler([completion](GAIDispatchResult) {
    std::lock_guard lock(completion->mutex);
    completion->done = true;
    completion->condition.notifyAll();
  });
  auto isDone = [&completion] {
    std::lock_guard lock(completion->mutex);
    return completion->done;
  };
  kw::RunLoop& loop = kw::RunLoop::current();
  const kw::Clock::TimePoint deadline =
      kw::Clock::current().now() + kw::Clock::seconds(kDispatchWaitSeconds);
  while (!isDone() && kw::Clock::current().now() < deadline) {
    const kw::Clock::TimePoint slice =
        std::min(deadline, kw::Clock::current().now() + kw::Clock::seconds(kRunLoopSliceSeconds));
    if (!loop.runOnce(slice)) {
      std::unique_lock lock(completion->mutex);
      completion->condition.waitUntil(lock, slice, [&] { return completion->done; });
    }
  }
}

}  // namespace

void GAIInstallUncaughtExceptionHandler() {
  const kw::UncaughtExceptionHandler installed = kw::uncaughtExceptionHandler();
  if (installed == &GAIUncaughtExceptionHandler) return;
  previousHandler.store(installed);
  kw::setUncaughtExceptionHandler(&GAIUncaughtExceptionHandler);
}

void GAIRestoreUncaughtExceptionHandler() {
  if (kw::uncaughtExceptionHandler() != &GAIUncaughtExceptionHandler) return;
  kw::setUncaughtExceptionHandler(previousHandler.load());
}

void GAIUncaughtExceptionHandler(const kw::Exception& exception) {
  int32_t expected = 0;
  if (!handled.compare_exchange_strong(expected, 1, std::memory_order_seq_cst)) {
    GAI_LOG(kGAILogLevelWarning, "GAIUncaughtExceptionHandler",
            std::string("Bailing on multiple uncaught exceptions: ") + exception.what());
    return;
  }
  GAI_LOG(kGAILogLevelWarning, "GAIUncaughtExceptionHandler",
          std::string("Uncaught exception: ") + exception.what());
  const std::string description = GAIExceptionParser::exceptionDescription(exception, 150);
  const kw::Dictionary hit =
      GAIDictionaryBuilder::gai_exceptionWithDescription(description, kw::Value(true))->build();
  if (const std::shared_ptr<GAITracker> tracker = GAI::sharedInstance().defaultTracker()) {
    tracker->gai_send(hit);
  }
  dispatchAndWait();
  if (const kw::UncaughtExceptionHandler previous = previousHandler.load()) previous(exception);
}
