/*
 * Tests the analytics tracker's throttling, hit-type counting, parameter storage and usage
 * recording. Each fixture installs a recording logger, an injected clock and a recording sender,
 * and builds a tracker that hands every hit it lets through to that sender. The tests count how
 * many models reached the sender. They also read the tracker's credit balance and last-track time
 * to check the refill arithmetic step by step. The screen-view counter is class-wide, so the tests
 * compare it before and after a send rather than reading absolute values.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analytics/GAITrackerImpl.h"
#include "analytics/GAITrackerModel.h"
#include "analytics/GAIUsageTracker.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/runloop/Clock.h"

namespace {

using analytics_test::RecordingLogger;
using analytics_test::RecordingSender;
using kw::Value;

// A minimal hit of type screenview: each send of it costs one credit and moves the screen-view
// counter.
const kw::Dictionary kScreenView = kw::dict({{"&t", "screenview"}});

class GAITrackerImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is installed before the tracker is made, so messages from creation are recorded
    // too.
    logger_ = analytics_test::installRecordingLogger();
    sender_ = std::make_shared<RecordingSender>();
    tracker_ = GAITrackerImpl::trackerWithDispatcher(sender_, "UA-48213906-3");
    // A fatal failure in SetUp skips the test body, so no test runs against a null tracker.
    ASSERT_NE(tracker_, nullptr);
  }

  // Sends `count` screen views; returns how many reached the dispatcher.
  size_t sendScreenViews(size_t count) {
    const size_t before = sender_->modelCount();
    for (size_t i = 0; i < count; ++i) tracker_->send(kScreenView);
    // Measured against the sender's model count, so throttled hits show as a shortfall: sending 2
    // with one credit left returns 1.
    return sender_->modelCount() - before;
  }

  // Declared first, so it is constructed before SetUp runs and destroyed after the tracker, sender
  // and logger.
  analytics_test::ScopedAnalyticsClock clock_;
  std::shared_ptr<RecordingLogger> logger_;
  std::shared_ptr<RecordingSender> sender_;
  std::shared_ptr<GAITrackerImpl> tracker_;
};

TEST_F(GAITrackerImplTest, SixtyHitsAtOnceThenOnePerTwoSeconds) {
  EXPECT_EQ(sendScreenViews(60), 60u);
  // The bucket starts at 60 credits; the 61st hit finds less than one credit, is dropped and logs
  // the throttling message once.
  EXPECT_EQ(sendScreenViews(1), 0u);
  EXPECT_EQ(logger_->count(kGAILogLevelInfo, "Excessive tracking detected and throttled."), 1u);
  // Refill is half a credit per second, so two seconds give exactly one credit: the first of the
  // next two hits passes and the second is dropped.
  clock_.advanceSeconds(2);
  EXPECT_EQ(sendScreenViews(2), 1u);
}

// Each step advances the wall clock (or sets it back), sends one hit and checks the credits.
TEST_F(GAITrackerImplTest, CreditsRefillFromTheInjectedClock) {
  struct Step {
    const char* what;
    double advance;  // negative: the wall clock is set back
    bool passes;
    double creditsAfter;
  };
  // Traced: 60 − 1 = 59; one second later 59 + 0.5 − 1 = 58.5; after 1000 seconds the refill of
  // 500 is capped at 60, then 60 − 1 = 59; a negative elapsed time adds nothing, 59 − 1 = 58; two
  // seconds after the set-back time refill one credit, 59 − 1 = 58.
  const Step steps[] = {
      {"first hit: charged without refill", 0, true, 59},
      {"a second later: refill 0.5", 1, true, 58.5},
      {"far later: capped at 60", 1000, true, 59},
      {"clock set back: no refill", -500, true, 58},
      {"two seconds after the set-back time", 2, true, 58},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.advance >= 0) {
      clock_.advanceSeconds(step.advance);
    } else {
      const kw::Date now = clock_.clock().wallNow();
      // The clock is moved back by setting the wall time directly to now plus the negative
      // advance.
      clock_.clock().setWallTime(kw::Date{now.secondsSince1970 + step.advance});
    }
    EXPECT_EQ(sendScreenViews(1), step.passes ? 1u : 0u);
    EXPECT_DOUBLE_EQ(tracker_->trackingCredits(), step.creditsAfter);
    // Every passing hit, the set-back one included, moves the last-track time to the current wall
    // time in reference-date seconds.
    EXPECT_DOUBLE_EQ(tracker_->lastTrackTime(),
                     clock_.clock().wallNow().secondsSinceReferenceDate());
  }
  // Used up, then half a credit after one second is still not enough.
  sendScreenViews(58);
  EXPECT_EQ(sendScreenViews(1), 0u);
  clock_.advanceSeconds(1);
  EXPECT_EQ(sendScreenViews(1), 0u);
  // The dropped hit charged nothing: the half credit from the one-second refill is still there,
  // and one more second makes a whole credit.
  EXPECT_DOUBLE_EQ(tracker_->trackingCredits(), 0.5);
  clock_.advanceSeconds(1);
  EXPECT_EQ(sendScreenViews(1), 1u);
}

TEST_F(GAITrackerImplTest, TransactionsAndItemsPassWithoutCredits) {
  sendScreenViews(60);
  const double credits = tracker_->trackingCredits();
  const double lastTrack = tracker_->lastTrackTime();
  clock_.advanceSeconds(30);
  const size_t before = sender_->modelCount();
  tracker_->send(kw::dict({{"&t", "transaction"}, {"&ti", "T1"}}));
  tracker_->send(kw::dict({{"&t", "item"}, {"&ti", "T1"}}));
  EXPECT_EQ(sender_->modelCount(), before + 2);
  // Neither value moves, so the event below is refilled for the whole 30 seconds since the last
  // screen view: 30 × 0.5 = 15 credits.
  EXPECT_EQ(tracker_->trackingCredits(), credits);
  EXPECT_EQ(tracker_->lastTrackTime(), lastTrack);
  tracker_->send(kw::dict({{"&t", "event"}}));  // refills 15 credits and passes
  EXPECT_EQ(sender_->modelCount(), before + 3);
}

TEST_F(GAITrackerImplTest, HitTypesDecideTheScreenViewCounter) {
  struct Case {
    const char* what;
    std::optional<std::string> modelType;
    kw::Dictionary hit;
    bool counts;
    bool badType;
  };
  // The warning depends only on the hit: any hit without a non-empty "&t" logs it, even when the
  // tracker's stored type fills in. The counter moves for screenview and appview, and when no type
  // is found anywhere; an empty type or an event leaves it.
  const Case cases[] = {
      {"screen view", {}, kScreenView, true, false},
      {"app view", {}, kw::dict({{"&t", "appview"}}), true, false},
      {"event", {}, kw::dict({{"&t", "event"}}), false, false},
      {"no type anywhere", {}, kw::dict({{"&cd", "x"}}), true, true},
      {"empty type", {}, kw::dict({{"&t", ""}}), false, true},
      {"type from the model", "event", kw::dict({{"&cd", "x"}}), false, true},
      {"screen view type from the model", "screenview", kw::Dictionary{}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracker_->set(std::string("&t"), c.modelType);
    // When the case has no stored type, gai_setAll also runs with an empty Value, so a type left
    // by an earlier case does not carry into this one.
    if (!c.modelType) tracker_->gai_setAll(kw::dict({{"&t", Value()}}));
    // Cleared per case, so the warning count covers this one send only.
    logger_->clear();
    // The counter is class-wide, so only a change across the send is checked.
    const uint32_t before = GAITrackerModel::screenViewCounter();
    const size_t queued = sender_->modelCount();
    tracker_->send(c.hit);
    EXPECT_EQ(sender_->modelCount(), queued + 1);  // always passed on
    EXPECT_EQ(GAITrackerModel::screenViewCounter() != before, c.counts);
    EXPECT_EQ(logger_->count(kGAILogLevelWarning, "Bad or missing hit type."), c.badType ? 1u : 0u);
  }
}

TEST_F(GAITrackerImplTest, ParametersTheNullMarkerAndGet) {
  tracker_->set(std::string("&cd"), "Tweak Mode - Fonts");
  tracker_->set(std::string("&sr"), std::nullopt);
  EXPECT_EQ(tracker_->get(std::string("&cd")), "Tweak Mode - Fonts");
  EXPECT_EQ(tracker_->get(std::string("&sr")), std::nullopt);  // null marker
  EXPECT_EQ(tracker_->get(std::string("&ds")), "app");         // computed
  EXPECT_EQ(tracker_->get(std::string("&unknown")), std::nullopt);
  EXPECT_EQ(tracker_->get(std::nullopt), std::nullopt);

  tracker_->send(kw::dict({{"&t", "screenview"}, {"&ea", "hit wins"}}));
  // The dictionary built from the first model that reached the sender.
  const kw::Dictionary hit = sender_->built(0);
  EXPECT_EQ(hit.at("&cd"), Value("Tweak Mode - Fonts"));
  EXPECT_EQ(hit.at("&sr"), Value());  // kept, never sent
  EXPECT_EQ(hit.at("&ea"), Value("hit wins"));
  EXPECT_EQ(hit.count("&tid"), 0u);  // never set on this tracker
  // The name is the id given at creation; the "&tid" check above shows it is not among the hit's
  // parameters.
  EXPECT_EQ(tracker_->name(), "UA-48213906-3");
}

TEST_F(GAITrackerImplTest, EachHitTakesTheUsageSequence) {
  // Read first so the sequence holds only what the calls below record.
  GAIUsageTracker::getUsageSequence();
  tracker_->set(std::string("&cd"), "Info");
  tracker_->get(std::string("&cd"));
  tracker_->send(kScreenView);
  tracker_->gai_send(kScreenView);         // internal: records nothing
  tracker_->setAllowIDFACollection(true);  // records nothing
  // The first hit takes the sequence recorded by set, get and send; the sequence is left empty, so
  // the second hit's "&_u" is empty too.
  EXPECT_EQ(sender_->model(0)->buildDictionary().at("&_u"), Value(".KJL"));
  EXPECT_EQ(sender_->model(1)->buildDictionary().at("&_u"), Value(""));
  EXPECT_TRUE(tracker_->allowIDFACollection());
  // A copy of the model carries the identifier-collection flag set on the tracker.
  EXPECT_TRUE(tracker_->modelCopy()->allowIDFACollection());
  EXPECT_EQ(GAIUsageTracker::getUsageSequence(), "");
}

TEST(GAITrackerImplCreationTest, NoDispatcherNoTracker) {
  auto logger = analytics_test::installRecordingLogger();
  EXPECT_EQ(GAITrackerImpl::trackerWithDispatcher(nullptr, "name"), nullptr);
  // Creation without a dispatcher fails with exactly one error message.
  EXPECT_EQ(logger->count(kGAILogLevelError, "initialization failed: dispatcher is required."), 1u);
}

}  // namespace
