#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Sanitizers.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/HiddenCase.h"

namespace {

using kw::Clock;
using kw::DispatchGroup;
using kw::DispatchQueue;
using kw::DispatchTimer;
using kw::RunLoop;
using kw::ScopedManualClock;
using namespace std::chrono_literals;

// Waits (driving the main loop, which also serves the main queue) until `done()` holds.
bool spin(const std::function<bool()>& done) {
  return RunLoop::main().spinUntil(done, 30s);
}

// Timers and delays of "the distant future" are accepted, stay pending however far the clock
// moves, and waits that long still end when their work is done.
TEST(DispatchTest, DistantDelaysStayPendingWithoutOverflow) {
  ScopedManualClock manual;
  std::atomic<int> fired{0};
  auto count = [&] { ++fired; };
  auto loopTimer = RunLoop::main().addTimerSeconds(1e300, true, count);
  auto queue = DispatchQueue::serial("test.distant");
  queue->afterSeconds(std::numeric_limits<double>::infinity(), count);
  queue->after(Clock::Duration::max(), count);
  auto timer = DispatchTimer::make(queue, Clock::Duration::max(), true, count);
  timer->start();

  manual.advanceSeconds(365.0 * 24 * 3600);
  std::atomic<bool> flushed{false};
  queue->async([&] { flushed = true; });
  EXPECT_TRUE(RunLoop::main().spinUntil([&] { return flushed.load(); }, Clock::Duration::max()));
  RunLoop::main().pump();
  EXPECT_EQ(fired.load(), 0);
  EXPECT_TRUE(loopTimer->isValid());
  EXPECT_TRUE(DispatchGroup::make()->waitFor(Clock::Duration::max()));
  loopTimer->invalidate();
  timer->cancel();
}

// A named exception thrown by a sync block reaches the caller; the queue carries on.
TEST(DispatchTest, ExceptionFromSyncBlockReachesTheCallerAndTheQueueGoesOn) {
  auto queue = DispatchQueue::serial("test.throwing");
  auto group = DispatchGroup::make();
  std::atomic<int> after{0};
  EXPECT_THROW(queue->sync([] { kw::raise("InvalidResourceException", "no such resource"); }),
               kw::Exception);
  group->async(queue, [&] { ++after; });
  ASSERT_TRUE(group->waitFor(10s)) << "the queue stopped after the exception";
  EXPECT_THROW(queue->sync([] { throw std::runtime_error("any exception"); }), std::runtime_error);
  queue->sync([&] { ++after; });
  EXPECT_EQ(after.load(), 2);
}

// In a forked child: ends it with status 0 once a block on the pool, one on a serial queue
// and, with `delayed`, a delayed call have run in it; 1 when they do not within 10 s.
[[noreturn]] void exitOnceQueuedWorkRan(bool delayed) {
  auto group = DispatchGroup::make();
  std::atomic<int> ran{0};
  group->async(DispatchQueue::global(), [&] { ++ran; });
  group->async(DispatchQueue::serial("test.child"), [&] { ++ran; });
  if (delayed) {
    group->enter();
    DispatchQueue::global()->afterSeconds(0.001, [&] {
      ++ran;
      group->leave();
    });
  }
  _exit(group->waitFor(10s) && ran == (delayed ? 3 : 2) ? 0 : 1);
}

// A child forked after the pool's threads started has none of them: its queues start their own.
TEST(DispatchTest, ForkedChildRunsQueuedWork) {
#if KW_THREAD_SANITIZER
  GTEST_SKIP() << "the thread sanitizer cannot start threads after a multi-threaded fork";
#endif
  // The parent's threads wait on conditions when it forks: a thread caught inside the
  // allocator would leave the child's allocator locked.
  std::mutex mutex;
  std::condition_variable changed;
  int parked = 0;
  bool forked = false;
  auto park = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++parked;
    changed.notify_all();
    changed.wait(lock, [&] { return forked; });
  };
  auto parent = DispatchGroup::make();
  parent->async(DispatchQueue::global(), park);
  parent->async(DispatchQueue::serial("test.parent"), park);
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return parked == 2; });
  }
  // The delay thread is started and waiting for a call far ahead once its name is listed.
  DispatchQueue::global()->after(1h, [] {});
  ASSERT_TRUE(spin([] {
    kw::Thread::RegistryEntry entries[kw::Thread::kRegistryCapacity];
    size_t count = kw::Thread::registrySnapshot(entries, std::size(entries));
    return std::any_of(entries, entries + count, [](const auto& entry) {
      return std::string_view(entry.name) == "kw.dispatch.delays";
    });
  }));

  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    exitOnceQueuedWorkRan(true);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    forked = true;
    changed.notify_all();
  }
  ASSERT_TRUE(parent->waitFor(30s));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child forked while the pool is set up but has no thread yet (so that ThreadSanitizer
// follows the child's locking too): the pool's lock is free in the child, whose queues run.
TEST(DispatchTest, ChildForkedBeforeThePoolStartsRunsQueuedWork) {
  const int status = kw::testing::runHiddenCase("DispatchChild.DISABLED_ForksBeforeThePoolStarts",
                                                {{"KW_DISPATCH_FORK_CHILD", "1"}});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DispatchChild, DISABLED_ForksBeforeThePoolStarts) {
  if (std::getenv("KW_DISPATCH_FORK_CHILD") == nullptr) {
    GTEST_SKIP() << "run by ChildForkedBeforeThePoolStartsRunsQueuedWork only";
  }
  EXPECT_EQ(kw::dispatchBlocksUnderWay(), 0u);  // sets the pool up without starting a thread
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    exitOnceQueuedWorkRan(false);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs blocks one at a time, in submission order per submitter, with sync blocks interleaved.
TEST(DispatchTest, SerialQueueRunsOneBlockAtATimeInOrder) {
  auto queue = DispatchQueue::serial("test.serial");
  constexpr int kProducers = 4;
  constexpr int kEach = 250;
  std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto guarded = [&](auto fn) {
    if (inside.fetch_add(1) != 0) ++overlaps;
    fn();
    inside.fetch_sub(1);
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 10 == 0) {
          queue->sync([&, p, i] { guarded([&] { seen[p].push_back(i); }); });
        } else {
          queue->async([&, p, i] { guarded([&] { seen[p].push_back(i); }); });
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  // A sync block runs after every block submitted before it.
  std::vector<std::vector<int>> result;
  queue->sync([&] { result = seen; });
  EXPECT_EQ(overlaps.load(), 0);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(result[p].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(result[p][i], i);
  }
}

TEST(DispatchTest, LabelsFollowTheQueueBeingRun) {
  auto serial = DispatchQueue::serial("com.example.labels");
  auto inner = DispatchQueue::serial("com.example.inner");
  EXPECT_EQ(kw::currentQueueLabel(), DispatchQueue::main()->label()) << "main thread";

  std::string onSerial, inNestedSync, afterNestedSync, onGlobal, onMain, onPlainThread;
  serial->sync([&] {
    onSerial = kw::currentQueueLabel();
    inner->sync([&] { inNestedSync = kw::currentQueueLabelSignalSafe(); });
    afterNestedSync = kw::currentQueueLabel();
  });
  std::atomic<bool> globalDone{false};
  DispatchQueue::global()->async([&] {
    onGlobal = kw::currentQueueLabel();
    globalDone = true;
  });
  bool mainDone = false;
  DispatchQueue::main()->async([&] {
    onMain = kw::currentQueueLabel();
    mainDone = true;
  });
  ASSERT_TRUE(spin([&] { return globalDone && mainDone; }));
  std::thread([&] { onPlainThread = kw::currentQueueLabel(); }).join();

  EXPECT_EQ(onSerial, "com.example.labels");
  EXPECT_EQ(inNestedSync, "com.example.inner");
  EXPECT_EQ(afterNestedSync, "com.example.labels");
  EXPECT_EQ(onGlobal, DispatchQueue::global()->label());
  EXPECT_EQ(onMain, DispatchQueue::main()->label());
  EXPECT_EQ(onPlainThread, "");
}

// The crash path reads the label from a signal handler on the thread running the block.
char labelSeenInHandler[DispatchQueue::kLabelCapacity];
void recordLabel(int) {
  const char* label = kw::currentQueueLabelSignalSafe();
  size_t n = strnlen(label, sizeof labelSeenInHandler - 1);
  std::memcpy(labelSeenInHandler, label, n);
  labelSeenInHandler[n] = '\0';
}

TEST(DispatchTest, SignalHandlerReadsTheRunningQueuesLabel) {
  struct sigaction action {};
  action.sa_handler = recordLabel;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
  auto queue = DispatchQueue::serial("com.example.crashing-queue");
  queue->sync([] { pthread_kill(pthread_self(), SIGUSR2); });
  EXPECT_STREQ(labelSeenInHandler, "com.example.crashing-queue");
  signal(SIGUSR2, SIG_DFL);
}

// The crash path names the queue of every listed thread, not only its own.
TEST(DispatchTest, RegistryShowsTheQueueEachThreadRuns) {
  auto queue = DispatchQueue::serial("com.example.busy-queue");
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<pid_t> worker{0};
  queue->async([&] {
    worker = static_cast<pid_t>(::gettid());
    inside = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(spin([&] { return inside.load(); }));

  auto labelOf = [](pid_t tid) -> std::string {
    std::vector<kw::Thread::RegistryEntry> entries(kw::Thread::kRegistryCapacity);
    entries.resize(kw::Thread::registrySnapshot(entries.data(), entries.size()));
    for (const auto& entry : entries) {
      if (entry.tid == tid) return entry.queueLabel;
    }
    return "<not listed>";
  };
  EXPECT_EQ(labelOf(worker), "com.example.busy-queue");
  release = true;
  queue->sync([] {});  // the busy block has ended
  ASSERT_TRUE(spin([&] { return labelOf(worker) != "com.example.busy-queue"; }));
  EXPECT_EQ(labelOf(worker), "") << "a pool thread between blocks runs no queue";
}

TEST(DispatchTest, MainQueueRunsOnTheMainLoopAndAcceptsSyncFromOtherThreads) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) DispatchQueue::main()->async([&, i] { order.push_back(i); });
  bool fromOtherThread = false;
  std::thread other(
      [&] { DispatchQueue::main()->sync([&] { fromOtherThread = RunLoop::isMainThread(); }); });
  ASSERT_TRUE(spin([&] { return order.size() == 5; }));
  while (!RunLoop::main().spinUntil([&] { return fromOtherThread; }, 10ms)) {
  }
  other.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(fromOtherThread);
}

// A block that waits for a later block on the global queue must not starve it.
TEST(DispatchTest, GlobalQueueRunsBlocksConcurrently) {
  auto global = DispatchQueue::global();
  constexpr int kBlocked = 8;
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  for (int i = 0; i < kBlocked; ++i) {
    global->async([&] {
      while (!release) std::this_thread::yield();
      ++finished;
    });
  }
  global->async([&] { release = true; });
  ASSERT_TRUE(spin([&] { return finished == kBlocked; }));
}

TEST(DispatchDeathTest, SyncOntoTheCurrentQueueAborts) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  auto a = DispatchQueue::serial("queue.a");
  auto b = DispatchQueue::serial("queue.b");
  const Case cases[] = {
      {"direct", [a] { a->sync([a] { a->sync([] {}); }); }},
      {"through another queue", [a, b] { a->sync([a, b] { b->sync([a] { a->sync([] {}); }); }); }},
      {"main queue from the main thread", [] { DispatchQueue::main()->sync([] {}); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.run(), "would deadlock") << c.what;
  }
}

// A delay of 900 seconds is tested by advancing the clock, never by waiting.
TEST(DispatchTest, AfterRunsWhenTheClockReachesTheDelay) {
  ScopedManualClock manual;
  auto queue = DispatchQueue::serial("test.after");
  std::atomic<bool> late{false};
  std::atomic<bool> marker{false};
  queue->afterSeconds(900, [&] { late = true; });
  queue->afterSeconds(899, [&] { marker = true; });
  manual.advanceSeconds(899);
  ASSERT_TRUE(spin([&] { return marker.load(); }));
  // Delays are handled in time order on one queue, so the 900 s block would have run by now.
  queue->sync([] {});
  EXPECT_FALSE(late);
  manual.advanceSeconds(1);
  EXPECT_TRUE(spin([&] { return late.load(); }));
}

TEST(DispatchTest, GroupNotifiesAndWaitsUntilEmpty) {
  auto group = DispatchGroup::make();
  auto results = DispatchQueue::serial("test.group.results");
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) group->async(DispatchQueue::global(), [&] { ++done; });
  int seenByNotify = -1;
  std::atomic<bool> notified{false};
  group->notify(results, [&] {
    seenByNotify = done;
    notified = true;
  });
  EXPECT_TRUE(group->waitFor(30s));
  ASSERT_TRUE(spin([&] { return notified.load(); }));
  EXPECT_EQ(seenByNotify, 20);

  // Notify on an empty group runs at once (on its queue).
  std::atomic<bool> immediate{false};
  group->notify(results, [&] { immediate = true; });
  EXPECT_TRUE(spin([&] { return immediate.load(); }));
}

TEST(DispatchTest, GroupWaitTimesOutOnTheManualClock) {
  ScopedManualClock manual;
  auto group = DispatchGroup::make();
  group->enter();
  const Clock::TimePoint deadline = Clock::current().now() + 5s;
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = group->waitUntil(deadline) ? 1 : 0; });
  manual.advanceSeconds(5);
  waiter.join();
  EXPECT_EQ(outcome.load(), 0);

  std::thread waiter2([&] { outcome = group->waitFor(std::chrono::hours(1)) ? 1 : 0; });
  group->leave();
  waiter2.join();
  EXPECT_EQ(outcome.load(), 1);
}

TEST(DispatchDeathTest, UnbalancedLeaveAborts) {
  EXPECT_DEATH(DispatchGroup::make()->leave(), "left more often than entered");
}

TEST(DispatchTest, TimerSourceRepeatsUntilCancelled) {
  ScopedManualClock manual;
  auto queue = DispatchQueue::serial("test.timer");
  std::atomic<int> fires{0};
  auto timer = DispatchTimer::make(queue, 60s, true, [&] { ++fires; });
  manual.advanceSeconds(120);
  queue->sync([] {});
  EXPECT_EQ(fires, 0) << "a timer fires only once started";

  timer->start();
  for (int i = 1; i <= 3; ++i) {
    manual.advanceSeconds(60);
    ASSERT_TRUE(spin([&] { return fires == i; }));
  }
  timer->cancel();
  EXPECT_TRUE(timer->isCancelled());
  std::atomic<bool> marker{false};
  queue->afterSeconds(60, [&] { marker = true; });
  manual.advanceSeconds(60);
  ASSERT_TRUE(spin([&] { return marker.load(); }));
  EXPECT_EQ(fires, 3);
}

TEST(DispatchTest, OneShotTimerSourceFiresOnce) {
  ScopedManualClock manual;
  auto queue = DispatchQueue::serial("test.oneshot");
  std::atomic<int> fires{0};
  auto timer = DispatchTimer::make(queue, 10s, false, [&] { ++fires; });
  timer->start();
  timer->start();  // a second start changes nothing
  manual.advanceSeconds(10);
  ASSERT_TRUE(spin([&] { return fires == 1; }));
  std::atomic<bool> marker{false};
  queue->afterSeconds(30, [&] { marker = true; });
  manual.advanceSeconds(30);
  ASSERT_TRUE(spin([&] { return marker.load(); }));
  EXPECT_EQ(fires, 1);
}

TEST(DispatchTest, TimerSourceWithAFirstDelayOfItsOwn) {
  const struct {
    const char* name;
    int firstDelay;
    std::vector<int> firesAfter;  // total fires once the clock stands at 0, 10, 20 ... 60 s
  } cases[] = {
      {"shorter first delay", 10, {0, 1, 1, 1, 2, 2, 2}},
      {"zero first delay fires at once", 0, {1, 1, 1, 2, 2, 2, 3}},
      {"longer first delay", 40, {0, 0, 0, 0, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedManualClock manual;
    auto queue = DispatchQueue::serial("test.firstdelay");
    std::atomic<int> fires{0};
    auto timer =
        DispatchTimer::make(queue, std::chrono::seconds(c.firstDelay), 30s, true, [&] { ++fires; });
    timer->start();
    for (size_t step = 0; step < c.firesAfter.size(); ++step) {
      if (step > 0) manual.advanceSeconds(10);
      // A marker queued at the same moment runs after every fire that is due.
      std::atomic<bool> marker{false};
      queue->afterSeconds(0, [&] { marker = true; });
      ASSERT_TRUE(spin([&] { return marker.load() && fires == c.firesAfter[step]; }))
          << "at " << step * 10 << " s: " << fires;
    }
    timer->cancel();
  }
}

TEST(DispatchTest, OnceRunsExactlyOnceUnderContention) {
  kw::OnceFlag flag;
  std::atomic<int> runs{0};
  std::atomic<int> arrived{0};
  std::vector<int> table;  // written only by the once block
  constexpr int kThreads = 16;
  std::vector<size_t> sizesSeen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++arrived;
      while (arrived < kThreads) std::this_thread::yield();
      kw::dispatchOnce(flag, [&] {
        ++runs;
        for (int i = 0; i < 1000; ++i) table.push_back(i);
      });
      sizesSeen[t] = table.size();  // every caller returns after the block finished
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (size_t size : sizesSeen) EXPECT_EQ(size, 1000u);
}

}  // namespace
