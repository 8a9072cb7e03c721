// Helpers of the hit machinery's tests: waiting for values that arrive on "TAGThread" without
// polling (with a generous host-time bound, so a broken path fails instead of hanging), and
// letting everything already queued on "TAGThread" run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "tagmanager/TAGDispatchUtil.h"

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

}  // namespace tag_test
