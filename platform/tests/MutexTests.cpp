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

// A list whose appends may nest (an append that appends again), as a re-entrant lock allows.
class NestingList {
 public:
  void append(int depth) {
    kw::RecursiveMutexLock lock(mutex_);
    items_.push_back(depth);
    if (depth > 0) append(depth - 1);
  }
  std::vector<int> items() {
    kw::RecursiveMutexLock lock(mutex_);
    return items_;
  }
  kw::RecursiveMutex& mutex() { return mutex_; }

 private:
  kw::RecursiveMutex mutex_;
  std::vector<int> items_ KW_GUARDED_BY(mutex_);
};

TEST(MutexTest, ARecursiveMutexIsTakenAgainByItsHolderAndHeldUntilTheLastUnlock) {
  NestingList list;
  list.append(3);
  EXPECT_EQ(list.items(), (std::vector<int>{3, 2, 1, 0}));

  auto takenElsewhere = [&] {
    bool taken = false;
    std::thread([&] {
      if (list.mutex().try_lock()) {
        taken = true;
        list.mutex().unlock();
      }
    }).join();
    return taken;
  };
  // Taken again in a function of its own: within one function the analysis reports it.
  auto holdAgain = [&] {
    kw::RecursiveMutexLock inner(list.mutex());
    EXPECT_FALSE(takenElsewhere());
  };
  {
    kw::RecursiveMutexLock outer(list.mutex());
    holdAgain();
    EXPECT_FALSE(takenElsewhere());  // the outer hold remains
  }
  EXPECT_TRUE(takenElsewhere());
}

}  // namespace
