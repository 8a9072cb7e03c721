// Thread-safe: timers, performs, ports, stop() and wakeUp() may be used from any thread;
// running the loop (run, runUntil, runOnce, pump, spinUntil) happens on the loop's own thread.
//
// RunLoop: the event loop of one thread. It handles three kinds of sources: timers (one-shot or
// repeating, fired on the loop's thread when the installed Clock reaches their fire date),
// performs (functions queued from any thread, run in order), and ports (keep-alive sources that
// never fire: a thread whose loop must live forever adds one and sleeps until work arrives).
// Every thread gets its loop on first use of current(); main() is the process's main thread's.
// At most one loop belongs to a thread, and only that thread runs it. Runs may nest (a perform
// may run the loop again); stop() ends the innermost run, stopOutermost() the outermost one. Modes
// are not modelled: everything is in the default mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

#include "platform/runloop/Clock.h"

namespace kw {

class RunLoop;
struct RunLoopState;

// A timer on a run loop. Repeating timers that fall behind fire once and move to the next fire
// date after now (missed fires are skipped, not replayed).
class Timer {
 public:
  // Stops the timer for good and releases its function (after it returns, when it is firing).
  // Idempotent; any thread.
  void invalidate();
  bool isValid() const;
  Clock::TimePoint fireDate() const;
  Clock::Duration interval() const { return interval_; }
  bool repeats() const { return repeats_; }

 private:
  friend class RunLoop;
  friend struct RunLoopState;
  Timer(std::shared_ptr<RunLoopState> loop, Clock::Duration interval, bool repeats,
        std::function<void()> fn);

  std::weak_ptr<RunLoopState> loop_;
  const Clock::Duration interval_;
  const bool repeats_;
  // Guarded by the loop's mutex.
  Clock::TimePoint fireDate_{};
  bool valid_ = true;
  bool firing_ = false;
  std::function<void()> fn_;
};

// A keep-alive source: while added to a loop, run() does not return for want of sources.
class Port {
 public:
  static std::shared_ptr<Port> make() { return std::shared_ptr<Port>(new Port()); }

 private:
  Port() = default;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  // The calling thread's loop, made on first use.
  static RunLoop& current();
  // The main thread's loop (the thread whose id equals the process id).
  static RunLoop& main();
  static bool isMainThread();

  // A shared reference, for callers that keep the loop beyond the current scope.
  std::shared_ptr<RunLoop> shared();
  bool isCurrent() const;

  // Schedules a timer that fires `fn` on this loop after `interval` (and every `interval` when
  // repeating). Intervals below 0.1 ms are raised to 0.1 ms, as the platform does.
  std::shared_ptr<Timer> addTimer(Clock::Duration interval, bool repeats, std::function<void()> fn);
  std::shared_ptr<Timer> addTimerSeconds(double seconds, bool repeats, std::function<void()> fn) {
    return addTimer(Clock::seconds(seconds), repeats, std::move(fn));
  }

  // Queues `fn` to run on this loop's thread at its next pass, after earlier performs.
  void perform(std::function<void()> fn);
  // Runs `fn` on this loop's thread and returns when it has run. On the loop's own thread it
  // runs at once. Blocks for good if the loop is never run. An exception from `fn` is
  // rethrown to the caller.
  void performAndWait(const std::function<void()>& fn);

  void addPort(const std::shared_ptr<Port>& port);
  void removePort(const std::shared_ptr<Port>& port);

  // Observers run on the loop's thread at every pass (and every pump), after what was due and
  // before the loop waits: another library's event source (the web engine's GLib context)
  // handles its ready work there, so one loop serves both. An observer answers whether it did
  // any work; one that has work arriving while the loop waits calls wakeUp(). Returns an id for
  // removeObserver. Observers may run the loop again; they must then cope with being re-entered.
  uint64_t addObserver(std::function<bool()> beforeWaiting);
  void removeObserver(uint64_t id);

  // Runs until the loop has no sources (no valid timers, ports or queued performs) or stop().
  void run();
  // Runs until `deadline` (on the installed Clock) or stop(). Returns at once without sources.
  void runUntil(Clock::TimePoint deadline);
  // One pass: waits until something is due (or `deadline`), handles what is due, returns.
  // False when the loop had no sources at all (it returns at once then).
  bool runOnce(Clock::TimePoint deadline);
  // Handles what is due now without waiting. Returns the number of performs and timer fires.
  size_t pump();
  // Runs until `done()` holds or the clock reaches `deadline` (or stop()); returns whether the
  // last look at done() saw it hold, without looking again. Keeps running with no sources
  // (other threads may still perform here). done() is checked after every pass and every few
  // milliseconds, so it may watch state other threads change. The helper tests use instead of
  // sleeping.
  bool spinUntil(const std::function<bool()>& done, Clock::TimePoint deadline);
  bool spinUntil(const std::function<bool()>& done,
                 Clock::Duration timeout = std::chrono::seconds(30)) {
    return spinUntil(done, Clock::later(Clock::current().now(), timeout));
  }

  // Ends the innermost running run()/runUntil()/runOnce()/spinUntil() of this loop.
  void stop();
  // Ends the outermost run of this loop (the application's own run) as soon as the runs nested
  // in it have returned; they are not cut short. For a stop asked from work that may itself be
  // running inside a nested run (a command handled while a synchronous wait spins the loop).
  void stopOutermost();
  // Wakes the loop so it makes another pass: a wake-up asked at any moment after the loop last
  // looked at its sources is never slept through.
  void wakeUp();
  // True while a run of this loop is in progress (any depth).
  bool isRunning() const;

  ~RunLoop();

 private:
  friend struct RunLoopState;
  explicit RunLoop(pid_t owner);
  enum class Ending { Deadline, Stopped, NoSources, Done };
  Ending runLoop(Clock::TimePoint deadline, bool returnWithoutSources,
                 const std::function<bool()>& done, bool once);

  std::shared_ptr<RunLoopState> state_;
};

}  // namespace kw
