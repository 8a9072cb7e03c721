#include "analytics/GAIUncaughtExceptionHandler.h"

#include <atomic>

#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIExceptionParser.h"
#include "analytics/GAILog.h"
#include "analytics/GAIThread.h"
#include "analytics/GAITracker.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace {

std::atomic<kw::UncaughtExceptionHandler> previousHandler{nullptr};
std::atomic<int32_t> handled{0};
constinit std::atomic<const GAIExceptionReporting*> reportingTo{nullptr};

constexpr double kDispatchWaitSeconds = 5.0;

// What is left to send, read on the analytics thread, where the store and the requests are
// worked on: reading there also waits for every hop queued before it (the exception hit's
// storing, a dispatch) to have run.
struct Backlog {
  int64_t stored = 0;  // -1 when the count cannot be read: the store cannot empty then
  bool inFlight = false;
};

Backlog backlog(GAIBatchingDispatcher& dispatcher) {
  Backlog left;
  GAIAnalyticsThread().runLoop().performAndWait([&] {
    const kw::Result<int64_t> stored = dispatcher.dataStore()->hitCount();
    GAIDataStoreLogFailure(stored.status());
    left.stored = stored.valueOr(-1);
    left.inFlight = dispatcher.hasConnection();
  });
  return left;
}

// Dispatches the stored hits (the exception hit among them) and keeps the calling thread's
// run loop running until the store is empty or five seconds have passed. Each answered
// request is followed by the next: the dispatcher's own chain does that for its requests, and
// this wait dispatches again when an answered request was not part of that chain (one that
// was already in flight with a handler of its own). The wait ends early when a request ended
// without emptying anything (no route, a transport error, a refused batch): the store cannot
// empty then.
void dispatchAndWait(const GAIExceptionReporting& reporting) {
  if (reporting.dispatch == nullptr) return;
  const std::shared_ptr<GAIBatchingDispatcher> dispatcher = reporting.dispatch();
  if (!dispatcher) return;
  kw::RunLoop& loop = kw::RunLoop::current();
  const kw::Clock::TimePoint deadline =
      kw::Clock::current().now() + kw::Clock::seconds(kDispatchWaitSeconds);
  int64_t storedWhenDispatched = backlog(*dispatcher).stored;
  // Checked after every pass of the loop and every few milliseconds of host time, so the wait
  // also ends under a clock that tests hold still.
  auto finished = [&] {
    const Backlog left = backlog(*dispatcher);
    if (left.stored == 0) return true;
    if (left.inFlight) return false;
    if (left.stored >= storedWhenDispatched) return true;
    storedWhenDispatched = left.stored;
    dispatcher->dispatch();
    return false;
  };
  loop.spinUntil(finished, deadline);
}

}  // namespace

void GAISetExceptionReporting(const GAIExceptionReporting* reporting) {
  reportingTo.store(reporting, std::memory_order_release);
}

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
  if (const GAIExceptionReporting* reporting = reportingTo.load(std::memory_order_acquire)) {
    if (reporting->defaultTracker != nullptr) {
      if (const std::shared_ptr<GAITracker> tracker = reporting->defaultTracker()) {
        tracker->gai_send(hit);
      }
    }
    dispatchAndWait(*reporting);
  }
  if (const kw::UncaughtExceptionHandler previous = previousHandler.load()) previous(exception);
}
