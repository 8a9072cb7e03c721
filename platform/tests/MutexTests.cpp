#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace {

// A counter whose members say which lock guards them: a read or write outside the lock would
// not compile under clang.
class GuardedCounter {
 public:
  void add(int n) {
    kw::MutexLock lock(mutex_);
    addLocked(n);
  }
  // Waits until the count reaches `target`, then takes it to zero and answers what it was.
  int waitForAndTake(int target) {
    kw::UniqueLock lock(mutex_);
    lock.wait(changed_, [&] {
      mutex_.assertHeld();
      return count_ >= target;
    });
    const int taken = count_;
    count_ = 0;
    return taken;
  }
  int value() {
    kw::MutexLock lock(mutex_);
    return count_;
  }

 private:
  void addLocked(int n) KW_REQUIRES(mutex_) {
    count_ += n;
    changed_.notify_all();
  }

  kw::Mutex mutex_;
  std::condition_variable changed_;
  int count_ KW_GUARDED_BY(mutex_) = 0;
};

TEST(MutexTest, GuardedMembersAreSeenWholeByEveryThreadAndWaitsWakeOnChange) {
  GuardedCounter counter;
  constexpr int kThreads = 4;
  constexpr int kAdds = 10'000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kAdds; ++j) counter.add(1);
    });
  }
  EXPECT_EQ(counter.waitForAndTake(kThreads * kAdds), kThreads * kAdds);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.value(), 0);
}

TEST(MutexTest, AUniqueLockCanBeLetGoAndTakenAgain) {
  kw::Mutex mutex;
  // Asked from another thread: trying a mutex one already holds is undefined.
  auto takenElsewhere = [&] {
    bool taken = false;
    std::thread([&] {
      if (mutex.try_lock()) {
        taken = true;
        mutex.unlock();
      }
    }).join();
    return taken;
  };
  kw::UniqueLock lock(mutex);
  EXPECT_FALSE(takenElsewhere());
  lock.unlock();
  EXPECT_TRUE(takenElsewhere());
  lock.lock();
  EXPECT_FALSE(takenElsewhere());
}

}  // namespace
