#include "platform/web/engine/GLibRunLoopBridge.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runloop/RunLoop.h"

namespace kw::web {

namespace {

// A bounded number of dispatch rounds per pass, so a source that is always ready cannot keep
// our own performs and timers from running.
constexpr int kRoundsPerPass = 16;

// The descriptors GLib waits for, as the main thread last saw them, and the thread that polls
// them while the main loop sleeps.
class Watcher {
 public:
  Watcher() : interrupt_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { watch(); });
    thread_.detach();  // lives for the process, like the main loop it wakes
  }

  // Publishes a new set; the watcher drops the set it is polling and takes this one.
  void publish(std::vector<GPollFD> fds, gint timeoutMs) {
    auto deadline = timeoutMs < 0
                        ? std::chrono::steady_clock::time_point::max()
                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::lock_guard lock(mutex_);
    if (sameSet(fds) && deadline >= deadline_ && !fired_) return;  // still watching this
    fds_ = std::move(fds);
    deadline_ = deadline;
    fired_ = false;
    ++generation_;
    changed_.notify_all();
    uint64_t one = 1;
    ssize_t written = ::write(interrupt_, &one, sizeof one);
    (void)written;  // a full counter already interrupts the poll
  }

 private:
  bool sameSet(const std::vector<GPollFD>& fds) const {
    if (fds.size() != fds_.size()) return false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd != fds_[i].fd || fds[i].events != fds_[i].events) return false;
    }
    return true;
  }

  // Polls the newest set until one of its descriptors is ready or its deadline passes, then
  // wakes the main loop and waits for the set its next pass publishes. The interrupt only
  // says a newer set may be there: alone, it never wakes the main loop (it may be left over
  // from a set published before this poll began, and a main loop woken for nothing would
  // publish again, without end).
  void watch() {
    uint64_t seen = 0;
    bool fired = true;  // nothing to poll before the first set
    for (;;) {
      std::vector<pollfd> polled;
      std::chrono::steady_clock::time_point deadline;
      {
        std::unique_lock lock(mutex_);
        if (fired) changed_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        deadline = deadline_;
        for (const GPollFD& fd : fds_) polled.push_back({fd.fd, static_cast<short>(fd.events), 0});
      }
      polled.push_back({interrupt_, POLLIN, 0});
      int timeout = -1;
      if (deadline != std::chrono::steady_clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      int ready = ::poll(polled.data(), polled.size(), timeout);
      fired = false;
      if (ready < 0) continue;  // interrupted by a signal: poll again
      if (polled.back().revents & POLLIN) {
        uint64_t count = 0;
        ssize_t drained = ::read(interrupt_, &count, sizeof count);
        (void)drained;
        if (ready == 1) continue;  // only the interrupt: poll the newest set
      }
      {
        std::lock_guard lock(mutex_);
        fired_ = true;
      }
      fired = true;
      RunLoop::main().wakeUp();
    }
  }

  const int interrupt_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GPollFD> fds_;
  std::chrono::steady_clock::time_point deadline_{};
  uint64_t generation_ = 0;
  bool fired_ = false;
};

Watcher* watcher = nullptr;

}  // namespace

bool GLibRunLoopBridge::dispatchReady() {
  GMainContext* context = g_main_context_default();
  bool worked = false;
  std::vector<GPollFD> fds(16);
  gint timeout = -1;
  for (int round = 0; round < kRoundsPerPass; ++round) {
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint count;
    while ((count = g_main_context_query(context, priority, &timeout, fds.data(),
                                         static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size())) {
      fds.resize(static_cast<size_t>(count));
    }
    fds.resize(static_cast<size_t>(count));
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (const GPollFD& fd : fds) polled.push_back({fd.fd, static_cast<short>(fd.events), 0});
    if (!polled.empty()) ::poll(polled.data(), polled.size(), 0);
    for (size_t i = 0; i < fds.size(); ++i)
      fds[i].revents = static_cast<gushort>(polled[i].revents);
    if (!g_main_context_check(context, priority, fds.data(), count)) break;
    g_main_context_dispatch(context);
    worked = true;
    fds.resize(16);
  }
  if (watcher) {
    for (GPollFD& fd : fds) fd.revents = 0;
    watcher->publish(fds, timeout);
  }
  return worked;
}

void GLibRunLoopBridge::install() {
  if (watcher) return;
  // The main thread keeps the context: GLib then wakes it (through the descriptor the watcher
  // polls) whenever another thread adds a source.
  g_main_context_acquire(g_main_context_default());
  watcher = new Watcher();
  RunLoop::main().addObserver([] { return dispatchReady(); });
  RunLoop::main().wakeUp();
}

}  // namespace kw::web
