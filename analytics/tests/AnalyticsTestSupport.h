// Test helpers of the analytics tracker: a logger that records what it is given, and a
// dispatch sender that records the hits a tracker passes on.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/GAI.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAIDispatchSender.h"
#include "analytics/GAILogger.h"
#include "analytics/GAITrackerModel.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"

namespace analytics_test {

// Waits until everything already queued on "GAIThread" has run.
inline void drainAnalyticsThread() {
  GAI::thread().runLoop().performAndWait([] {});
}
// Cancels the facade's pending dispatch timers (the first dispatch one second after the
// dispatcher was made included), so none falls due while the test program exits once a
// test's manual clock gives way to the real one.
inline void quietDispatchTimers() {
  auto dispatcher = GAI::sharedInstance().dispatcher();
  if (!dispatcher) return;
  dispatcher->setDispatchInterval(dispatcher->dispatchInterval() == 0 ? -1 : 0);
  drainAnalyticsThread();
}

// A manual clock for analytics tests. A dispatcher made under it (logging alone makes the
// facade and its dispatcher) schedules its first dispatch in manual time; that timer is
// quieted before the real clock returns, so it never falls due during the program's exit.
class ScopedAnalyticsClock {
 public:
  ScopedAnalyticsClock() = default;
  ~ScopedAnalyticsClock() { quietDispatchTimers(); }
  ScopedAnalyticsClock(const ScopedAnalyticsClock&) = delete;
  ScopedAnalyticsClock& operator=(const ScopedAnalyticsClock&) = delete;
  void advanceSeconds(double seconds) { clock_.advanceSeconds(seconds); }
  kw::ManualClock& clock() { return clock_.clock(); }

 private:
  kw::ScopedManualClock clock_;
};

class RecordingLogger : public GAILogger {
 public:
  void verbose(const std::string& m) override { record(kGAILogLevelVerbose, m); }
  void info(const std::string& m) override { record(kGAILogLevelInfo, m); }
  void warning(const std::string& m) override { record(kGAILogLevelWarning, m); }
  void error(const std::string& m) override { record(kGAILogLevelError, m); }
  uint64_t logLevel() const override { return kGAILogLevelVerbose; }
  void setLogLevel(uint64_t) override {}

  std::vector<std::pair<uint64_t, std::string>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Messages at `level` that end with `text` (the prefix of placed lines is ignored).
  size_t count(uint64_t level, std::string_view text) const {
    size_t n = 0;
    for (const auto& [l, m] : entries()) {
      if (l == level && m.size() >= text.size() &&
          m.compare(m.size() - text.size(), text.size(), text) == 0) {
        ++n;
      }
    }
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  void record(uint64_t level, const std::string& message) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(level, message);
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::string>> entries_;
};

// Installs a RecordingLogger on the shared instance.
inline std::shared_ptr<RecordingLogger> installRecordingLogger() {
  auto logger = std::make_shared<RecordingLogger>();
  GAI::sharedInstance().setLogger(logger);
  return logger;
}

// Keeps every model a tracker queues, and builds its hit at once on request.
class RecordingSender : public GAIDispatchSender {
 public:
  RecordingSender() : store_(GAIDataStore::dataStore(GAI::thread())) {}
  void queueDispatch(const kw::Dictionary& hit) override {
    std::lock_guard lock(mutex_);
    dispatched_.push_back(hit);
  }
  void queueModel(std::shared_ptr<GAITrackerModel> model) override {
    std::lock_guard lock(mutex_);
    models_.push_back(std::move(model));
  }
  std::shared_ptr<GAIDataStore> dataStore() const override { return store_; }

  size_t modelCount() const {
    std::lock_guard lock(mutex_);
    return models_.size();
  }
  std::shared_ptr<GAITrackerModel> model(size_t i) const {
    std::lock_guard lock(mutex_);
    return models_.at(i);
  }
  kw::Dictionary built(size_t i) const { return model(i)->buildDictionary(); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<GAIDataStore> store_;
  std::vector<std::shared_ptr<GAITrackerModel>> models_;
  std::vector<kw::Dictionary> dispatched_;
};

}  // namespace analytics_test
