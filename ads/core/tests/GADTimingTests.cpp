// Timings on a ManualClock: running, ended and restored timings, the dictionary form, the
// manager's persistence under its first key, and the absolute milliseconds.
#include <gtest/gtest.h>

#include "ads/core/stats/GADTiming.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/uikit/UIApplication.h"

namespace {

TEST(GADTimingTest, RunningEndedAndIdleTimings) {
  kw::ScopedManualClock clock;
  GADTiming timing("fetch");
  EXPECT_FALSE(timing.isActive());
  timing.end();  // never started: stays idle
  EXPECT_EQ(timing.endTimestamp(), 0);

  timing.start();
  // Intervals a little past whole milliseconds, as readings truncate.
  clock.advanceSeconds(0.2505);
  EXPECT_EQ(timing.elapsedMilliseconds(), 250u);
  clock.advanceSeconds(0.5);
  // Reading does not stop it: a second read moves on, and it is still active.
  EXPECT_EQ(timing.elapsedMilliseconds(), 750u);
  EXPECT_TRUE(timing.isActive());
  EXPECT_EQ(timing.endTimestamp(), 0);

  timing.end();
  clock.advanceSeconds(1);
  EXPECT_EQ(timing.elapsedMillisecondsString(), "750");
  EXPECT_FALSE(timing.isActive());

  GADTiming explicitEnd("explicit");
  explicitEnd.setExplicitEnd(true);
  explicitEnd.start();
  clock.advanceSeconds(2.0005);
  EXPECT_EQ(explicitEnd.elapsedMilliseconds(), 0u);
  explicitEnd.end();
  EXPECT_EQ(explicitEnd.elapsedMilliseconds(), 2000u);
  clock.advanceSeconds(1);
  explicitEnd.start();
  clock.advanceSeconds(0.0045);
  explicitEnd.end();
  EXPECT_EQ(explicitEnd.elapsedMilliseconds(), 4u);
  explicitEnd.reset();
  EXPECT_EQ(explicitEnd.startTimestamp(), 0);
}

TEST(GADTimingTest, RestoredTimingsAndTheDictionaryForm) {
  kw::ScopedManualClock clock;
  // A start after now (another boot's clock) and numbers that are not finite read as 0.
  GADTiming restored(kw::dict({{"category", "adapter"}, {"start", GADTiming::counter() + 1000}}));
  EXPECT_EQ(restored.elapsedMilliseconds(), 0u);
  GADTiming damaged(kw::dict({{"start", "soon"}, {"end", 1e308 * 10}}));
  EXPECT_EQ(damaged.startTimestamp(), 0);
  EXPECT_EQ(damaged.endTimestamp(), 0);
  EXPECT_TRUE(damaged.category().starts_with("GADTiming (0x")) << damaged.category();
  // Without "userData" no values can be attached.
  damaged.setValue(1, "k");
  EXPECT_EQ(damaged.valueForKey("k"), std::nullopt);

  GADTiming timing("net");
  EXPECT_EQ(timing.dictionaryRepresentation().count("userData"), 0u);
  timing.setValue("ok", "exit");
  timing.start();
  const kw::Dictionary form = timing.dictionaryRepresentation();
  EXPECT_EQ(form.at("userData"), kw::Value(kw::dict({{"exit", "ok"}})));
  std::shared_ptr<GADTiming> copy = timing.copy();
  EXPECT_EQ(kw::Value(copy->dictionaryRepresentation()), kw::Value(form));
  copy->removeValueForKey("exit");
  EXPECT_EQ(timing.keysAndValues().size(), 1u);
  EXPECT_NE(timing.description().find("net"), std::string::npos);
}

class GADTimingManagerTest : public kw::testing::DeviceRootTest {};

TEST_F(GADTimingManagerTest, PersistsUnderItsFirstKey) {
  kw::ScopedManualClock clock;
  {
    GADTimingManager manager;
    manager.setIdentifier("A");
    manager.addTimingWithCategory("adapter")->start();
    manager.addTiming(nullptr);
    manager.setIdentifier("B");
    EXPECT_EQ(manager.userDefaultsKey(), "dadoza_timing_A");
    manager.addTimingWithCategory("second");
  }  // saved when destroyed
  const std::optional<kw::Dictionary> stored =
      kw::UserDefaults::standard().dictionaryForKey("dadoza_timing_A");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
  EXPECT_FALSE(kw::UserDefaults::standard().objectForKey("dadoza_timing_B").isDictionary());

  // Damaged entries are skipped; good ones come back.
  kw::Dictionary damaged = *stored;
  damaged.emplace("broken", "not a timing");
  kw::UserDefaults::standard().setObject(kw::Value(damaged), "dadoza_timing_A");
  GADTimingManager reloaded;
  reloaded.setIdentifier("A");
  EXPECT_EQ(reloaded.categories(), (std::vector<std::string>{"adapter", "second"}));
  EXPECT_TRUE(reloaded.timingForCategory("adapter")->isActive());
  reloaded.removeTimingsForCategories({"adapter", "missing"});
  EXPECT_EQ(reloaded.timings().size(), 1u);

  // The application's will-terminate notification saves.
  reloaded.removeAllTimings();
  kw::NotificationCenter::defaultCenter().post(kw::UIApplicationWillTerminateNotification);
  EXPECT_TRUE(kw::UserDefaults::standard().dictionaryForKey("dadoza_timing_A")->empty());
}

TEST(GADAbsoluteTimeTest, MillisecondsSinceFirstUseNeverDecrease) {
  const uint64_t first = GADAbsoluteTime::absoluteTimeInMilliseconds();
  uint64_t previous = first;
  {
    kw::ScopedManualClock clock;
    clock.advanceSeconds(2);
    const uint64_t later = GADAbsoluteTime::absoluteTimeInMilliseconds();
    EXPECT_GE(later, previous + 2000);
    previous = later;
  }
  // Back on the real clock, which is behind the advanced manual one.
  EXPECT_GE(GADAbsoluteTime::absoluteTimeInMilliseconds(), previous);
}

}  // namespace
