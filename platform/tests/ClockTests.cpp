#include <atomic>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Clock.h"

namespace {

using kw::Clock;
using kw::ClockCondition;
using kw::ScopedManualClock;

TEST(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
  ScopedManualClock manual(kw::Date{1000.0});
  Clock& clock = Clock::current();
  ASSERT_TRUE(clock.isManual());
  Clock::TimePoint start = clock.now();
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.wallNow().secondsSince1970, 1000.0);

  manual.advanceSeconds(12 * 3600);
  EXPECT_EQ(clock.now() - start, std::chrono::hours(12));
  EXPECT_DOUBLE_EQ(clock.wallNow().secondsSince1970, 1000.0 + 12 * 3600);

  // Monotonic time never goes back; a wall-clock change leaves it alone.
  manual.advanceSeconds(-60);
  manual.clock().setWallTime(kw::Date{5.0});
  EXPECT_EQ(clock.now() - start, std::chrono::hours(12));
  EXPECT_EQ(clock.wallNow().secondsSince1970, 5.0);
}

// Interval arguments come from callers and stored settings: any double must give a
// duration, and adding it to a time point must not overflow.
TEST(ClockTest, DistantIntervalsSaturateInsteadOfOverflowing) {
  constexpr double kCentury = 100.0 * 365.25 * 24 * 3600;
  const struct {
    double seconds;
    double expected;
  } cases[] = {
      {1.5, 1.5},
      {-2.0, -2.0},
      {1e300, kCentury},
      {std::numeric_limits<double>::infinity(), kCentury},
      {-std::numeric_limits<double>::infinity(), -kCentury},
      {std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_DOUBLE_EQ(Clock::toSeconds(Clock::seconds(c.seconds)), c.expected);
  }
  const Clock::TimePoint now = Clock::current().now();
  EXPECT_EQ(Clock::later(now, Clock::Duration::max()), Clock::TimePoint::max());
  EXPECT_EQ(Clock::later(Clock::TimePoint::min() + std::chrono::seconds(1), -std::chrono::hours(1)),
            Clock::TimePoint::min());
  EXPECT_EQ(Clock::later(now, std::chrono::seconds(3)), now + std::chrono::seconds(3));
}

TEST(ClockTest, ScopeRestoresTheSystemClock) {
  {
    ScopedManualClock manual;
    EXPECT_TRUE(Clock::current().isManual());
  }
  EXPECT_FALSE(Clock::current().isManual());
  kw::Date wall = Clock::current().wallNow();
  EXPECT_GT(wall.secondsSince1970, 1.6e9);  // a plausible host date, not the manual one
}

// A waiter on another thread must time out when the manual clock reaches its deadline, however
// the advance interleaves with its wait, and must not time out before.
TEST(ClockTest, AdvancingWakesTimedWaitsAtTheirDeadline) {
  ScopedManualClock manual;
  kw::Mutex mutex;
  ClockCondition condition(mutex);
  const Clock::TimePoint deadline = Clock::current().now() + std::chrono::seconds(900);
  std::atomic<int> outcome{-1};
  std::thread waiter([&] {
    kw::UniqueLock lock(mutex);
    outcome = condition.waitUntil(lock, deadline, [] { return false; }) ? 1 : 0;
  });
  manual.advanceSeconds(899);
  EXPECT_EQ(outcome.load(), -1);
  manual.advanceSeconds(1);
  waiter.join();
  EXPECT_EQ(outcome.load(), 0);
}

TEST(ClockTest, NotifiedWaitEndsBeforeItsDeadline) {
  ScopedManualClock manual;
  kw::Mutex mutex;
  ClockCondition condition(mutex);
  bool ready = false;
  bool result = false;
  std::thread waiter([&] {
    kw::UniqueLock lock(mutex);
    result = condition.waitUntil(lock, Clock::current().now() + std::chrono::hours(1),
                                 [&] { return ready; });
  });
  {
    kw::MutexLock lock(mutex);
    ready = true;
    condition.notifyAll();
  }
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(ClockTest, RealClockWaitTimesOut) {
  kw::Mutex mutex;
  ClockCondition condition(mutex);
  kw::UniqueLock lock(mutex);
  Clock::TimePoint deadline = Clock::current().now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(condition.waitUntil(lock, deadline, [] { return false; }));
  EXPECT_GE(Clock::current().now(), deadline);
}

// Installing a manual clock while a wait runs on the real one makes it follow the manual one.
TEST(ClockTest, InstallingAClockWakesWaitsOnTheOldOne) {
  kw::Mutex mutex;
  ClockCondition condition(mutex);
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  auto manual = std::make_shared<kw::ManualClock>();
  Clock::TimePoint deadline = manual->now() + std::chrono::hours(24);
  std::thread waiter([&] {
    kw::UniqueLock lock(mutex);
    waiting = true;
    condition.waitUntil(lock, deadline, [] { return false; });
    done = true;
  });
  while (!waiting) std::this_thread::yield();
  Clock::install(manual);
  manual->advance(std::chrono::hours(24));
  waiter.join();
  EXPECT_TRUE(done);
  Clock::install(nullptr);
}

}  // namespace
