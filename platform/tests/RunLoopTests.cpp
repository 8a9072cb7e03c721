#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace {

using kw::Clock;
using kw::RunLoop;
using kw::ScopedManualClock;
using namespace std::chrono_literals;

// Tests run on the process's main thread, so RunLoop::current() is the main loop.
TEST(RunLoopTest, TestThreadIsTheMainThread) {
  EXPECT_TRUE(RunLoop::isMainThread());
  EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
  EXPECT_TRUE(RunLoop::main().isCurrent());
}

// One-shot timers fire when the clock reaches them, in fire-date order, once.
TEST(RunLoopTest, OneShotTimersFireWhenTheClockReachesThem) {
  ScopedManualClock manual;
  RunLoop& loop = RunLoop::current();
  std::vector<std::string> fired;
  loop.addTimerSeconds(12 * 3600, false, [&] { fired.push_back("12h"); });
  loop.addTimerSeconds(900, false, [&] { fired.push_back("900s"); });
  loop.addTimerSeconds(1, false, [&] { fired.push_back("1s"); });

  struct Step {
    double advance;
    std::vector<std::string> expected;
  };
  const Step steps[] = {
      {0.5, {}},
      {0.5, {"1s"}},
      {898.9, {"1s"}},
      {0.1, {"1s", "900s"}},
      {12 * 3600, {"1s", "900s", "12h"}},
      {12 * 3600, {"1s", "900s", "12h"}},
  };
  for (const Step& step : steps) {
    manual.advanceSeconds(step.advance);
    loop.pump();
    EXPECT_EQ(fired, step.expected) << "after advancing " << step.advance;
  }
  // Spent one-shot timers are sources no more.
  EXPECT_FALSE(loop.runOnce(Clock::current().now()));
}

TEST(RunLoopTest, TimersDueTogetherFireInFireDateOrder) {
  ScopedManualClock manual;
  RunLoop& loop = RunLoop::current();
  std::vector<int> fired;
  for (int seconds : {30, 10, 20}) {
    loop.addTimerSeconds(seconds, false, [&fired, seconds] { fired.push_back(seconds); });
  }
  manual.advanceSeconds(60);
  EXPECT_EQ(loop.pump(), 3u);
  EXPECT_EQ(fired, (std::vector<int>{10, 20, 30}));
}

// A repeating timer fires once per period; a jump over several periods fires it once and keeps
// its phase.
TEST(RunLoopTest, RepeatingTimerCoalescesMissedFires) {
  ScopedManualClock manual;
  RunLoop& loop = RunLoop::current();
  Clock::TimePoint start = Clock::current().now();
  int fires = 0;
  auto timer = loop.addTimerSeconds(10, true, [&] { ++fires; });
  for (int i = 1; i <= 3; ++i) {
    manual.advanceSeconds(10);
    loop.pump();
    EXPECT_EQ(fires, i);
  }
  manual.advanceSeconds(35);  // now at 65 s: fires due at 40, 50 and 60 collapse into one
  loop.pump();
  EXPECT_EQ(fires, 4);
  EXPECT_EQ(timer->fireDate() - start, 70s);
  EXPECT_TRUE(timer->isValid());
  timer->invalidate();  // it counts into this frame; later tests pump the same loop
}

TEST(RunLoopTest, InvalidatedTimersNeverFireAndReleaseTheirFunction) {
  ScopedManualClock manual;
  RunLoop& loop = RunLoop::current();
  auto captured = std::make_shared<int>(0);
  int fires = 0;
  auto outside = loop.addTimerSeconds(5, true, [&fires, captured] { ++fires; });
  // A repeating timer that stops itself on its third fire.
  std::shared_ptr<kw::Timer> self;
  int selfFires = 0;
  self = loop.addTimerSeconds(1, true, [&] {
    if (++selfFires == 3) self->invalidate();
  });

  outside->invalidate();
  outside->invalidate();  // idempotent
  EXPECT_FALSE(outside->isValid());
  EXPECT_EQ(captured.use_count(), 1) << "an invalidated timer keeps what its function captured";

  for (int i = 0; i < 10; ++i) {
    manual.advanceSeconds(1);
    loop.pump();
  }
  EXPECT_EQ(fires, 0);
  EXPECT_EQ(selfFires, 3);
  EXPECT_FALSE(self->isValid());
}

// Performs from many threads all run on the loop's thread, each producer's in its order.
TEST(RunLoopTest, PerformsFromOtherThreadsRunInOrderOnTheLoopThread) {
  RunLoop& loop = RunLoop::main();
  constexpr int kProducers = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> wrongThread{0};
  int total = 0;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        loop.perform([&, p, i] {
          if (!RunLoop::isMainThread()) ++wrongThread;
          seen[p].push_back(i);
          ++total;
        });
      }
    });
  }
  EXPECT_TRUE(loop.spinUntil([&] { return total == kProducers * kEach; }));
  for (auto& t : producers) t.join();
  EXPECT_EQ(wrongThread.load(), 0);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[p][i], i);
  }
}

// A condition may take what it looks at (a reply read off a queue, an answer asked of a page):
// it then holds on one look only. The spin answers what that look saw and never looks again.
TEST(RunLoopTest, SpinUntilAnswersWhatItsLastLookSaw) {
  RunLoop& loop = RunLoop::current();
  bool delivered = false;
  int taken = 0;
  int looksAfterTaking = 0;
  auto takeDelivery = [&] {
    if (taken > 0) ++looksAfterTaking;
    if (!delivered) return false;
    delivered = false;
    ++taken;
    return true;
  };
  loop.perform([&] { delivered = true; });
  EXPECT_TRUE(loop.spinUntil(takeDelivery, 10s));
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(looksAfterTaking, 0);
}

// A perform that runs the loop again (a synchronous wait inside a callback) must not let a
// perform queued after it overtake one queued before it: a connection's answer and its end,
// queued in that order, have to arrive in that order.
TEST(RunLoopTest, NestedRunKeepsThePerformsInOrder) {
  RunLoop& loop = RunLoop::main();
  std::vector<std::string> order;
  loop.perform([&] {
    order.push_back("waits");
    loop.perform([&] { order.push_back("end"); });  // queued while the first one runs
    loop.spinUntil([&] { return order.back() == "end"; });
  });
  loop.perform([&] { order.push_back("answer"); });
  loop.pump();
  EXPECT_EQ(order, (std::vector<std::string>{"waits", "answer", "end"}));
}

// An observer stands for another library's event source: it runs at every pass and pump, can
// be woken from another thread while the loop waits, may run the loop again itself, and stops
// once removed.
TEST(RunLoopTest, ObserversRunEachPassAndAreWokenFromOtherThreads) {
  RunLoop& loop = RunLoop::main();
  std::atomic<bool> ready{false};
  int handled = 0;
  int nested = 0;
  int depth = 0;
  uint64_t id = loop.addObserver([&] {
    if (!ready.exchange(false)) return false;
    ++handled;
    if (depth++ == 0) {
      // Work that runs the loop again, as a synchronous wait inside a callback does.
      loop.perform([&] { ++nested; });
      loop.spinUntil([&] { return nested > 0; });
    }
    --depth;
    return true;
  });
  EXPECT_EQ(loop.pump(), 0u);
  ready = true;
  EXPECT_EQ(loop.pump(), 1u);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(nested, 1);

  std::thread source([&] {
    ready = true;
    loop.wakeUp();
  });
  EXPECT_TRUE(loop.spinUntil([&] { return handled == 2; }));
  source.join();

  loop.removeObserver(id);
  ready = true;
  loop.pump();
  EXPECT_EQ(handled, 2);
}

// Another library's event source wakes the loop from its own thread the moment it has work,
// then waits for the loop to take it before it publishes again (as the web engine's watcher
// does). A wake-up that lands at any moment of a pass, even just after the observer looked,
// must lead to another pass: the loop runs with run(), exactly as the application's, and
// nothing else ever wakes it, so one lost wake-up stalls the exchange for good.
TEST(RunLoopTest, RunNeverSleepsThroughAWakeUp) {
  RunLoop& loop = RunLoop::main();
  constexpr int kWakeUps = 100000;
  std::atomic<int> published{0};
  std::atomic<int> seen{0};
  int stalledAt = -1;
  uint64_t id = loop.addObserver([&] {
    int now = published.load();
    if (seen.load() == now) return false;
    seen.store(now);
    seen.notify_all();
    return true;
  });
  auto port = kw::Port::make();
  loop.addPort(port);
  std::thread source([&] {
    std::minstd_rand random(20261213);
    for (int i = 1; i <= kWakeUps; ++i) {
      // Lands anywhere in the loop's pass: before, inside or after the observer.
      for (int spin = static_cast<int>(random() % 64); spin > 0; --spin) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
      }
      published.store(i);
      loop.wakeUp();
      // Bounded by host time so that a lost wake-up fails the test instead of hanging it.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (seen.load() != i && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      if (seen.load() != i) {
        stalledAt = i;
        break;
      }
    }
    loop.perform([&] { loop.removePort(port); });
  });
  loop.run();
  source.join();
  loop.removeObserver(id);
  EXPECT_EQ(stalledAt, -1) << "the loop slept through wake-up " << stalledAt;
  EXPECT_EQ(seen.load(), stalledAt == -1 ? kWakeUps : stalledAt - 1);
}

TEST(RunLoopTest, PerformAndWaitRunsOnTheTargetLoop) {
  auto worker = kw::Thread::start("perform-target");
  std::string ranOn;
  worker->runLoop().performAndWait([&] { ranOn = kw::Thread::currentName(); });
  EXPECT_EQ(ranOn, "perform-target");

  // On the loop's own thread it runs at once, even from inside a perform.
  std::vector<int> order;
  worker->runLoop().performAndWait([&] {
    RunLoop::current().performAndWait([&] { order.push_back(1); });
    order.push_back(2);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // An exception belongs to the waiting caller; the target loop runs on.
  EXPECT_THROW(worker->runLoop().performAndWait([] { throw std::runtime_error("refused"); }),
               std::runtime_error);
  ranOn.clear();
  worker->runLoop().performAndWait([&] { ranOn = kw::Thread::currentName(); });
  EXPECT_EQ(ranOn, "perform-target");
}

// On a thread of its own: sources that earlier tests left on the main loop must not matter
// when the whole binary runs in one process.
TEST(RunLoopTest, RunReturnsWhenNoSourcesAreLeft) {
  ScopedManualClock manual;
  int fired = 0;
  bool runOnceFoundNothing = false;
  auto thread = kw::Thread::start("no-sources", [&] {
    RunLoop& loop = RunLoop::current();
    loop.run();  // nothing attached: returns at once
    runOnceFoundNothing = !loop.runOnce(Clock::TimePoint::max());

    loop.addTimerSeconds(900, false, [&] { ++fired; });
    std::thread advancer([&] { manual.advanceSeconds(900); });
    loop.run();  // returns once the only timer has fired
    advancer.join();
  });
  thread->join();
  EXPECT_TRUE(runOnceFoundNothing);
  EXPECT_EQ(fired, 1);
}

// A port keeps a thread's loop alive with nothing to do; it sleeps until work arrives and run()
// returns once the port is gone.
TEST(RunLoopTest, PortKeepsTheLoopRunningUntilRemoved) {
  auto port = kw::Port::make();
  std::atomic<bool> runReturned{false};
  auto thread = kw::Thread::start("port-owner", [&] {
    RunLoop::current().addPort(port);
    RunLoop::current().run();
    runReturned = true;
  });
  for (int i = 0; i < 3; ++i) {
    int answer = 0;
    thread->runLoop().performAndWait([&] { answer = i + 1; });
    EXPECT_EQ(answer, i + 1);
    EXPECT_FALSE(runReturned);
  }
  thread->runLoop().perform([&] { RunLoop::current().removePort(port); });
  thread->join();
  EXPECT_TRUE(runReturned);
}

TEST(RunLoopTest, StopEndsOnlyTheInnermostRun) {
  RunLoop& loop = RunLoop::current();
  auto port = kw::Port::make();
  loop.addPort(port);
  std::vector<std::string> events;
  bool outerDone = false;
  loop.perform([&] {
    events.push_back("nested start");
    loop.perform([&] { loop.stop(); });
    loop.run();  // kept alive by the port until stopped
    events.push_back("nested end");
    loop.perform([&] { outerDone = true; });
  });
  EXPECT_TRUE(loop.spinUntil([&] { return outerDone; }));
  EXPECT_EQ(events, (std::vector<std::string>{"nested start", "nested end"}));
  EXPECT_FALSE(loop.isRunning());
  loop.removePort(port);
}

// A stop meant for the application's own run may be asked while a synchronous wait spins the
// loop inside it (a command handled during a script evaluation): the wait is left to finish,
// then the outer run ends although sources remain.
TEST(RunLoopTest, StopOutermostEndsTheOuterRunOnceNestedRunsReturn) {
  RunLoop& loop = RunLoop::main();
  auto heartbeat = loop.addTimerSeconds(0.001, true, [] {});  // a source that never runs out
  bool waitAnswered = false;
  std::vector<std::string> events;
  loop.perform([&] {
    bool answered = false;
    loop.perform([&] {
      loop.stopOutermost();
      events.push_back("stop asked");
    });
    loop.addTimerSeconds(0.05, false, [&] { answered = true; });
    waitAnswered = loop.spinUntil([&] { return answered; }, 10s);
    events.push_back("wait over");
  });
  std::atomic<bool> runOver{false};
  std::thread guard([&] {
    // Bounded: a run that never ends is stopped from here, which fails the test below.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!runOver && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (runOver) return;
    loop.perform([&] {
      events.push_back("forced");
      loop.stop();
    });
  });
  loop.run();
  runOver = true;
  events.push_back("run over");
  guard.join();
  loop.pump();
  heartbeat->invalidate();
  EXPECT_TRUE(waitAnswered);
  EXPECT_EQ(events, (std::vector<std::string>{"stop asked", "wait over", "run over"}));
  EXPECT_FALSE(loop.isRunning());

  // Asked while no run is in progress, it has no effect on the next run.
  loop.stopOutermost();
  bool ran = false;
  loop.perform([&] { ran = true; });
  loop.run();
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, RunUntilAndSpinUntilEndAtTheirDeadlineOnTheManualClock) {
  ScopedManualClock manual;
  RunLoop& loop = RunLoop::current();
  auto port = kw::Port::make();
  loop.addPort(port);
  const Clock::TimePoint deadline = Clock::current().now() + 5s;
  std::thread advancer([&] { manual.advanceSeconds(5); });
  loop.runUntil(deadline);
  advancer.join();
  EXPECT_GE(Clock::current().now(), deadline);

  const Clock::TimePoint later = Clock::current().now() + 10s;
  std::thread advancer2([&] { manual.advanceSeconds(10); });
  EXPECT_FALSE(loop.spinUntil([] { return false; }, later));
  advancer2.join();
  loop.removePort(port);
}

// The analytics thread's dispatch timer pattern: a repeating timer on a named thread's loop,
// driven by the manual clock from the test thread.
TEST(RunLoopTest, TimerOnAnotherThreadFiresWhenTheClockAdvances) {
  ScopedManualClock manual;
  auto worker = kw::Thread::start("timer-thread");
  std::atomic<int> fires{0};
  std::string firedOn;
  worker->runLoop().performAndWait([&] {
    RunLoop::current().addTimerSeconds(10, true, [&] {
      if (fires == 0) firedOn = kw::Thread::currentName();
      ++fires;
    });
  });
  for (int i = 1; i <= 3; ++i) {
    manual.advanceSeconds(10);
    EXPECT_TRUE(RunLoop::main().spinUntil([&] { return fires == i; }));
  }
  worker->stopRunLoop();
  worker->join();
  EXPECT_EQ(firedOn, "timer-thread");
}

// A child process forked after the main loop was made runs that loop on its own main thread,
// as the crash reporter's and the installer's children do.
TEST(RunLoopTest, ForkedChildRunsTheMainLoop) {
  RunLoop::main().pump();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    bool ran = false;
    RunLoop::main().perform([&] { ran = true; });
    bool done = RunLoop::main().spinUntil([&] { return ran; }, 10s);
    _exit(done && RunLoop::main().isCurrent() && RunLoop::isMainThread() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RunLoopDeathTest, RunningAnotherThreadsLoopAborts) {
  EXPECT_DEATH(
      {
        RunLoop* main = &RunLoop::main();
        std::thread([main] { main->runOnce(Clock::current().now()); }).join();
      },
      "runs only on its own thread");
}

}  // namespace
