// A manual clock that also counts the times threads of one name read it: a test that must know
// such a thread (a URL transfer's, say) has seen the time it set waits for those reads instead
// of guessing how long the thread takes to look.
//
// Thread-safe: read from any thread, advanced and waited on from the test's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"

namespace kw::testing {

class LookCountingClock final : public Clock {
 public:
  // Counts the reads of threads named `watched`.
  explicit LookCountingClock(std::string watched) : watched_(std::move(watched)) {}

  TimePoint now() const override {
    if (Thread::currentName() == watched_) {
      std::lock_guard lock(mutex_);
      ++looks_;
      looked_.notify_all();
    }
    return manual_.now();
  }
  Date wallNow() const override { return manual_.wallNow(); }
  bool isManual() const override { return true; }
  void advanceSeconds(double s) { manual_.advanceSeconds(s); }

  // Waits until the watched threads have read the time `count` more times. False when they have
  // not after `limit` of host time: a thread that ended looks no more.
  bool waitForLooks(size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    const size_t wanted = looks_ + count;
    return looked_.wait_for(lock, limit, [&] { return looks_ >= wanted; });
  }

 private:
  const std::string watched_;
  ManualClock manual_;
  mutable std::mutex mutex_;
  mutable std::condition_variable looked_;
  mutable size_t looks_ = 0;
};

}  // namespace kw::testing
