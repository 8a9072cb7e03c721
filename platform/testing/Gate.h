// A gate that holds threads (a server's request handler, a slow set-up step) until the test
// releases it. Share it through a std::shared_ptr with whatever waits, so that it outlives a
// test body that ends first.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kw::testing {

class Gate {
 public:
  // Blocks until release() has been called (returns at once afterwards).
  void wait() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

}  // namespace kw::testing
