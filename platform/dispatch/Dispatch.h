// Thread-safe: every function may be called from any thread; currentQueueLabelSignalSafe() may
// also be called from a signal handler.
//
// Dispatch: queues of work. A serial queue runs its blocks one at a time in submission order on
// threads of a small shared pool; the global queues are concurrent and run blocks on that pool;
// the main queue is served by the main run loop. Delays (after, timer sources) follow the
// installed Clock. sync() on a queue this thread is already running in would deadlock on the
// platform; here it aborts with a message naming the queue. Each thread knows the label of the
// queue it runs (for crash records), kept in a fixed thread-local buffer. A child process
// forked from a running program starts threads of its own for its queues and delays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runloop/Clock.h"

namespace kw {

struct DispatchQueueState;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Serial, Concurrent, Main };
  enum class Priority { High, Default, Low, Background };
  // Longest label kept in the thread-local buffer, terminating zero included.
  static constexpr size_t kLabelCapacity = 128;

  // A new serial queue. The label is for diagnostics and crash records.
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  // The global concurrent queue of a priority (all share one pool).
  static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
  // The main queue: its blocks run on the main run loop, in order.
  static std::shared_ptr<DispatchQueue> main();

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

  // Runs `fn` on the queue later.
  void async(std::function<void()> fn);
  // Runs `fn` on the queue and returns when it has run. Aborts when the calling thread already
  // runs inside this queue (directly or through nested syncs). An exception from `fn` reaches
  // the caller, and the queue goes on with its next block.
  void sync(const std::function<void()>& fn);
  // Runs `fn` on the queue once `delay` has passed on the installed Clock.
  void after(Clock::Duration delay, std::function<void()> fn);
  void afterSeconds(double seconds, std::function<void()> fn) {
    after(Clock::seconds(seconds), std::move(fn));
  }
  // True when the calling thread runs inside this queue (directly or through nested syncs).
  bool isCurrent() const;

  ~DispatchQueue();

 private:
  DispatchQueue(std::string label, Kind kind);
  void runSerialItems();
  void scheduleDrain();
  // Ends a sync caller's turn on a serial queue: the next item runs, or the queue idles.
  void releaseTurn();

  const std::string label_;
  const Kind kind_;
  std::unique_ptr<DispatchQueueState> state_;
};

// The label of the queue the calling thread runs ("" when none; the main thread outside any
// block reports the main queue's label).
std::string currentQueueLabel();
// Signal-safe: the same, from the thread-local buffer. Never null.
const char* currentQueueLabelSignalSafe();

// The blocks of the serial and global queues that have not finished yet, queued or running
// (the main queue's and delayed calls not yet due are not counted). A block counts until what
// it holds is let go. For a test harness that waits for the work a test started.
size_t dispatchBlocksUnderWay();

// A group tracks work in flight: enter/leave (or async through the group); notify runs a block
// when the count returns to zero; wait blocks until then or a time-out on the installed Clock.
class DispatchGroup {
 public:
  static std::shared_ptr<DispatchGroup> make() { return std::make_shared<DispatchGroup>(); }
  DispatchGroup();
  ~DispatchGroup();

  void enter();
  // Unbalanced leaves abort: the count going below zero is a programming error.
  void leave();
  void async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> fn);
  // Runs `fn` on `queue` once the group is empty (at once when it already is).
  void notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> fn);
  // True when the group emptied before `deadline`.
  bool waitUntil(Clock::TimePoint deadline);
  bool waitFor(Clock::Duration timeout) {
    return waitUntil(Clock::later(Clock::current().now(), timeout));
  }
  void wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A timer source: fires its handler on a queue after a first delay (by default `interval`)
// and, when repeating, every `interval` after that, until cancelled. Created suspended: call
// start(). There is no leeway: each fire is due at its exact time on the installed clock.
class DispatchTimer {
 public:
  static std::shared_ptr<DispatchTimer> make(std::shared_ptr<DispatchQueue> queue,
                                             Clock::Duration interval, bool repeats,
                                             std::function<void()> handler);
  // The first fire comes `firstDelay` after start() (zero: at once), the later ones every
  // `interval` after the first.
  static std::shared_ptr<DispatchTimer> make(std::shared_ptr<DispatchQueue> queue,
                                             Clock::Duration firstDelay, Clock::Duration interval,
                                             bool repeats, std::function<void()> handler);
  void start();
  // Fires not yet begun are skipped once cancel() returns (each fire checks as it starts on
  // its queue); a handler already running finishes. Idempotent; any thread, the handler too.
  void cancel();
  bool isCancelled() const;
  ~DispatchTimer();

  struct State;

 private:
  explicit DispatchTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Runs `fn` exactly once per flag, process-wide; concurrent callers wait until it has run.
using OnceFlag = std::once_flag;
template <typename Fn>
void dispatchOnce(OnceFlag& flag, Fn&& fn) {
  std::call_once(flag, std::forward<Fn>(fn));
}

}  // namespace kw
