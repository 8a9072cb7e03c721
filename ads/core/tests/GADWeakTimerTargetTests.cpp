// Timers that do not keep their target alive, on the run loop named or the current one, on a
// manual clock.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/slot/GADWeakTimerTarget.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

struct Target {
  void fire(const std::shared_ptr<kw::Timer>& timer) {
    fired.push_back(kw::RunLoop::isMainThread());
    last = timer;
  }
  std::vector<bool> fired;
  std::shared_ptr<kw::Timer> last;
};

class GADWeakTimerTest : public kw::testing::DeviceRootTest {
 protected:
  void advance(double seconds) {
    clock_.advanceSeconds(seconds);
    kw::RunLoop::main().pump();
  }
  kw::ScopedManualClock clock_;
};

TEST_F(GADWeakTimerTest, ATimerMadeOnAnotherThreadForTheMainLoopFiresThereWhileItsTargetLives) {
  auto target = std::make_shared<Target>();
  std::shared_ptr<kw::Timer> timer;
  std::thread maker([&] {
    timer = gad_timerWithTimeInterval(1.0, std::weak_ptr<Target>(target), &Target::fire, true,
                                      kw::RunLoop::main());
  });
  maker.join();
  advance(0.5);
  EXPECT_TRUE(target->fired.empty());
  advance(0.5);
  advance(1.0);
  EXPECT_EQ(target->fired, (std::vector<bool>{true, true}));
  EXPECT_EQ(target->last, timer);

  // Its target gone, a repeating timer ends itself at its next firing and calls nothing.
  target->last.reset();
  std::weak_ptr<Target> gone = target;
  target.reset();
  EXPECT_TRUE(gone.expired()) << "the timer does not keep its target";
  EXPECT_TRUE(timer->isValid());
  advance(1.0);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(GADWeakTimerTest, AScheduledTimerRunsOnTheCurrentLoopOnce) {
  auto target = std::make_shared<Target>();
  auto timer =
      gad_scheduledTimerWithTimeInterval(2.0, std::weak_ptr<Target>(target), &Target::fire, false);
  advance(2.0);
  advance(2.0);
  EXPECT_EQ(target->fired, std::vector<bool>{true});
  EXPECT_FALSE(timer->isValid());
}

}  // namespace
