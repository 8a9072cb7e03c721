// Helpers of the hit machinery's tests: waiting for values that arrive on "TAGThread" without
// polling (with a generous host-time bound, so a broken path fails instead of hanging), and
// letting everything already queued on "TAGThread" run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/support/TAGLogger.h"

namespace tag_test {

// Collects values handed over from any thread.
template <typename T>
class Collector {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    condition_.notify_all();
  }
  // Waits until `count` values arrived; returns whether they did.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, std::chrono::seconds(20),
                               [&] { return values_.size() >= count; });
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<T> values_;
};

// Runs everything queued on "TAGThread" so far.
inline void drainDispatcherThread() {
  TAGDispatchUtil::background([] {}, true);
}

// Lets "TAGThread" finish what a clock move made due: a pass of its loop runs the performs
// queued before it and then the timers due, so the second wait ends after those timers ran.
inline void settleDispatcherThread() {
  drainDispatcherThread();
  drainDispatcherThread();
}

// A logger that keeps every message with its level's name ("verbose: Dispatch url: ...").
class RecordingLogger final : public TAGLogger {
 public:
  void error(const std::string& message) override { add("error", message); }
  void warning(const std::string& message) override { add("warning", message); }
  void info(const std::string& message) override { add("info", message); }
  void debug(const std::string& message) override { add("debug", message); }
  void verbose(const std::string& message) override { add("verbose", message); }
  void setLogLevel(TAGLoggerLogLevel) override {}
  TAGLoggerLogLevel logLevel() const override { return TAGLoggerLogLevel::Verbose; }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    size_t found = 0;
    for (const std::string& message : messages_) found += message == line ? 1 : 0;
    return found;
  }

 private:
  void add(const char* level, const std::string& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::string(level) + ": " + message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace tag_test
