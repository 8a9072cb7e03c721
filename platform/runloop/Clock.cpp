#include "platform/runloop/Clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/Singleton.h"

namespace kw {
namespace {

// Never destroyed: threads that outlive main may still read the clock at exit.
Mutex& installMutex() {
  static auto* m = new Mutex();
  return *m;
}

// Installed clocks stay alive for the process so that a reference from current() never dangles.
std::vector<std::shared_ptr<Clock>>& installedClocks() KW_REQUIRES(installMutex()) {
  static auto* clocks = new std::vector<std::shared_ptr<Clock>>();
  return *clocks;
}

Clock& systemClock() {
  static auto* clock = new SystemClock();
  return *clock;
}

std::atomic<Clock*> currentClock{nullptr};

// Every live ClockCondition, so that a clock jump can wake them all. Lock order: this registry
// first, then a condition's bound mutex.
struct ConditionRegistry {
  Mutex mutex;
  std::vector<ClockCondition*> conditions KW_GUARDED_BY(mutex);
};

ConditionRegistry& registry() {
  static auto* r = new ConditionRegistry();  // never destroyed: conditions may outlive statics
  return *r;
}

// Tests start afresh on the real clock.
[[maybe_unused]] const bool gInstalledReset = registerTestReset([] { Clock::install(nullptr); });

}  // namespace

Clock& Clock::current() {
  Clock* clock = currentClock.load(std::memory_order_acquire);
  return clock ? *clock : systemClock();
}

void Clock::install(std::shared_ptr<Clock> clock) {
  {
    MutexLock lock(installMutex());
    Clock* raw = clock.get();
    if (clock) installedClocks().push_back(std::move(clock));
    currentClock.store(raw, std::memory_order_release);
  }
  notifyTimeChanged();
}

void Clock::notifyTimeChanged() {
  ConditionRegistry& r = registry();
  MutexLock lock(r.mutex);
  for (ClockCondition* condition : r.conditions) condition->kick();
}

Clock::Duration Clock::seconds(double s) {
  constexpr double kCentury = 100.0 * 365.25 * 24 * 3600;
  if (std::isnan(s)) return Duration::zero();
  s = std::clamp(s, -kCentury, kCentury);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

Clock::TimePoint Clock::later(TimePoint from, Duration by) {
  if (by > Duration::zero() && from > TimePoint::max() - by) return TimePoint::max();
  if (by < Duration::zero() && from < TimePoint::min() - by) return TimePoint::min();
  return from + by;
}

Date SystemClock::wallNow() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date{std::chrono::duration<double>(since).count()};
}

ManualClock::ManualClock(Date wallStart)
    : monotonicNanos_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count()),
      wallSeconds_(wallStart.secondsSince1970) {}

Clock::TimePoint ManualClock::now() const {
  auto nanos = std::chrono::nanoseconds(monotonicNanos_.load(std::memory_order_acquire));
  return TimePoint(std::chrono::duration_cast<Duration>(nanos));
}

Date ManualClock::wallNow() const {
  return Date{wallSeconds_.load(std::memory_order_acquire)};
}

void ManualClock::advance(Duration by) {
  if (by <= Duration::zero()) return;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  monotonicNanos_.fetch_add(nanos, std::memory_order_acq_rel);
  double seconds = Clock::toSeconds(by);
  double wall = wallSeconds_.load(std::memory_order_relaxed);
  while (!wallSeconds_.compare_exchange_weak(wall, wall + seconds, std::memory_order_acq_rel)) {
  }
  Clock::notifyTimeChanged();
}

void ManualClock::setWallTime(Date date) {
  wallSeconds_.store(date.secondsSince1970, std::memory_order_release);
  Clock::notifyTimeChanged();
}

ScopedManualClock::ScopedManualClock(Date wallStart)
    : clock_(std::make_shared<ManualClock>(wallStart)) {
  Clock::install(clock_);
}

ScopedManualClock::~ScopedManualClock() {
  Clock::install(nullptr);
}

ClockCondition::ClockCondition(Mutex& mutex) : mutex_(mutex) {
  ConditionRegistry& r = registry();
  MutexLock lock(r.mutex);
  r.conditions.push_back(this);
}

ClockCondition::~ClockCondition() {
  ConditionRegistry& r = registry();
  MutexLock lock(r.mutex);
  r.conditions.erase(std::find(r.conditions.begin(), r.conditions.end(), this));
}

void ClockCondition::waitStep(UniqueLock& lock, Clock::TimePoint deadline,
                              Clock::Duration recheck) {
  // Deadlines far away (the "forever" of run loops) are waited in one-day steps to stay clear
  // of overflow in the host's time arithmetic.
  Clock::Duration limit = std::min<Clock::Duration>(recheck, std::chrono::hours(24));
  Clock& clock = Clock::current();
  if (clock.isManual()) {
    // Only a kick (clock jump) or a notify can bring the deadline closer.
    lock.waitFor(cv_, limit);
    return;
  }
  auto remaining = deadline - clock.now();
  if (remaining <= Clock::Duration::zero()) return;
  lock.waitFor(cv_, std::min(remaining, limit));
}

void ClockCondition::kick() {
  // Locking the bound mutex orders this wake-up after a waiter's time check, so it is not lost.
  MutexLock lock(mutex_);
  cv_.notify_all();
}

}  // namespace kw
