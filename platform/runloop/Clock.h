// Thread-safe: the installed clock may be read from any thread; a ManualClock may be advanced
// from any thread that holds no mutex bound to a ClockCondition.
//
// Clock: the one source of "now" behind every timer, delayed call, time-out and date of the
// platform. It gives monotonic time (for timers and waits) and wall time (for dates). The real
// clock is installed by default; tests install a ManualClock and advance it, which wakes every
// timed wait in the process (run loops, group waits, queue timers) so that what became due runs
// at once. Nothing in the platform sleeps on the host's clock directly: every timed wait is a
// ClockCondition wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace kw {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time: never goes back, unaffected by wall-clock changes.
  virtual TimePoint now() const = 0;
  // Wall time as the platform's dates keep it.
  virtual Date wallNow() const = 0;
  // True when time moves only when someone advances it; timed waits then wait for a kick
  // instead of a host time-out.
  virtual bool isManual() const = 0;

  // The installed clock (the real one unless a test installed another).
  static Clock& current();
  // Installs `clock` for the whole process and wakes every timed wait so it re-reads the time.
  // nullptr restores the real clock. Installed clocks stay alive for the process.
  static void install(std::shared_ptr<Clock> clock);

  // Seconds as a Duration, for the platform's NSTimeInterval-style arguments. Beyond a
  // century either way the duration saturates there ("distant future" intervals stay far
  // off without overflowing); NaN gives zero.
  static Duration seconds(double s);
  // `from + by`, saturating at the ends of the clock instead of overflowing.
  static TimePoint later(TimePoint from, Duration by);
  static double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

  // Wakes every ClockCondition wait so each re-reads the time. Called by clocks whose time
  // jumps; never call it while holding a mutex bound to a ClockCondition.
  static void notifyTimeChanged();
};

// The host's clocks: steady_clock and system_clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Date wallNow() const override;
  bool isManual() const override { return false; }
};

// A clock that moves only when advanced. Starts at the moment it is made (monotonic) and at
// `wallStart` (wall).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date wallStart = Date{1767225600.0});  // 2026-01-01 00:00:00 UTC

  TimePoint now() const override;
  Date wallNow() const override;
  bool isManual() const override { return true; }

  // Moves both clocks forward and wakes every timed wait; what became due runs on its loop or
  // queue. Negative durations are ignored: monotonic time never goes back.
  void advance(Duration by);
  void advanceSeconds(double s) { advance(Clock::seconds(s)); }
  // Sets the wall clock only (a user changing the date); monotonic time stays.
  void setWallTime(Date date);

 private:
  std::atomic<int64_t> monotonicNanos_;
  std::atomic<double> wallSeconds_;
};

// Installs a fresh ManualClock for the scope of a test and restores the real clock after.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(Date wallStart = Date{1767225600.0});
  ~ScopedManualClock();
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;
  ManualClock& clock() { return *clock_; }
  void advanceSeconds(double s) { clock_->advanceSeconds(s); }

 private:
  std::shared_ptr<ManualClock> clock_;
};

// A condition variable whose timed waits follow the installed Clock. It is bound to one mutex
// for its whole life; waits take a lock on that mutex. A clock jump wakes it (the jumping
// thread briefly locks the bound mutex, so the wake-up is never lost).
class ClockCondition {
 public:
  explicit ClockCondition(Mutex& mutex);
  ~ClockCondition();
  ClockCondition(const ClockCondition&) = delete;
  ClockCondition& operator=(const ClockCondition&) = delete;

  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

  // Waits until notified (or spuriously woken); no time-out.
  void wait(UniqueLock& lock) { lock.wait(cv_); }
  // One wait step: returns when notified, kicked by a clock jump, at `deadline`, or after
  // `recheck` of host time (for callers that also watch state nobody notifies about). Callers
  // loop and re-check their state and the time.
  void waitStep(UniqueLock& lock, Clock::TimePoint deadline,
                Clock::Duration recheck = Clock::Duration::max());

  // Waits until `ready()` holds (true) or the clock reaches `deadline` (false, unless ready()
  // holds by then).
  template <typename Ready>
  bool waitUntil(UniqueLock& lock, Clock::TimePoint deadline, Ready ready) {
    while (!ready()) {
      if (Clock::current().now() >= deadline) return ready();
      waitStep(lock, deadline);
    }
    return true;
  }

 private:
  friend class Clock;
  void kick();

  Mutex& mutex_;
  std::condition_variable cv_;
};

}  // namespace kw
