#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAIBatchingDispatcher.h"
#include "analytics/GAIDataStore.h"
#include "analytics/GAIRequestBuilder.h"
#include "analytics/tests/DispatcherTestSupport.h"
#include "platform/device/FileManager.h"

namespace {

using analytics_test::drainAnalyticsThread;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

kw::Dictionary recordAt(double seconds, kw::Dictionary parameters) {
  return kw::dict({{"timestamp", kw::Date{seconds}}, {"parameters", std::move(parameters)}});
}

TEST(GAIBatchSelectionTest, TimeGapsAndSessionBoundariesChooseTheCut) {
  auto at = [](std::vector<double> times) {
    std::vector<kw::Dictionary> hits;
    for (double t : times) hits.push_back(recordAt(t, {}));
    return hits;
  };
  struct GapCase {
    std::vector<double> times;
    uint64_t m;
    uint64_t expected;
  };
  const GapCase gaps[] = {
      {{}, 5, 0},
      {{1}, 5, 1},
      {{1, 2, 7, 8}, 4, 2},         // before the 5-second gap
      {{1, 1, 1, 1}, 4, 3},         // equal gaps: before the last
      {{1, 2, 7, 8}, 2, 1},         // only the first m count
      {{5, 4, 3}, 3, 3},            // no usable pair
      {{1, 3, 5, 6, 9, 20}, 5, 4},  // 3.0 s after 0.9 s...: the largest among the first five
      // Times read back from an old store file may be anything.
      {{1, 1e300, 1e300}, 3, 1},  // a gap past every millisecond count is the largest
      {{1, kInfinity, 2, 3}, 4, 3},
      {{1, kNaN, 2, 4}, 4, 3},  // a pair with no time is passed over
  };
  for (const GapCase& c : gaps) {
    EXPECT_EQ(GAIBatchingDispatcher::batchByTimeGap(at(c.times), c.m), c.expected)
        << testing::PrintToString(c.times) << " m=" << c.m;
  }

  auto sessions = [](std::vector<const char*> controls) {
    std::vector<kw::Dictionary> hits;
    for (const char* control : controls) {
      hits.push_back(recordAt(1, control ? kw::dict({{"&sc", control}}) : kw::Dictionary{}));
    }
    return hits;
  };
  struct SessionCase {
    std::vector<const char*> controls;
    uint64_t m;
    uint64_t expected;
  };
  const SessionCase splits[] = {
      {{nullptr, nullptr, "start", nullptr, nullptr, nullptr, nullptr}, 7, 2},
      {{nullptr, "end", nullptr, nullptr}, 4, 2},
      {{"start", nullptr, nullptr}, 3, 3},  // index 0 is never a cut
      {{nullptr, nullptr, "start", nullptr}, 2, 2},
      {{nullptr, "other", nullptr}, 3, 3},
  };
  for (const SessionCase& c : splits) {
    EXPECT_EQ(GAIBatchingDispatcher::batchBySessionSplit(sessions(c.controls), c.m), c.expected);
  }
}

class GAIBatchSelectionStoreTest : public analytics_test::DispatcherTest {
 protected:
  void store(const kw::Dictionary& record) { dispatcher_->dataStore()->addHit(record); }
  void saved() {
    ASSERT_TRUE(dispatcher_->dataStore()->save().ok());
    drainAnalyticsThread();
  }
  double now() const { return kw::Clock::current().wallNow().secondsSince1970; }
  // Selection runs on the analytics thread.
  std::vector<std::string> selected() {
    std::vector<std::string> names;
    GAI::thread().runLoop().performAndWait([&] {
      for (const auto& hit : dispatcher_->hitsForDispatch()) {
        names.push_back(GAIHitRecordParameters(hit)["&cd"].stringValue());
      }
    });
    return names;
  }
  static kw::Dictionary named(const std::string& name, kw::Dictionary extra = {}) {
    extra["&cd"] = name;
    return extra;
  }
};

TEST_F(GAIBatchSelectionStoreTest, StaleHitsGoAndABatchKeepsTheFirstHitsScheme) {
  store(recordAt(now() - 2592000, named("stale")));
  store(recordAt(now() - 50, named("plain 1", kw::dict({{"useSecure", "0"}}))));
  store(recordAt(now() - 40, named("secure 1")));
  store(recordAt(now() - 30, named("plain 2", kw::dict({{"useSecure", "0"}}))));
  store(recordAt(now() - 20, named("secure 2", kw::dict({{"useSecure", "1"}}))));
  saved();
  EXPECT_EQ(selected(), (std::vector<std::string>{"plain 1", "plain 2"}));
  EXPECT_EQ(dispatcher_->dataStore()->hitCount().valueOr(-1), 4);  // the stale hit is deleted

  dispatcher_->setServerBatchingDisabled(true);
  EXPECT_EQ(selected(), (std::vector<std::string>{"plain 1"}));
}

TEST_F(GAIBatchSelectionStoreTest, StaleHitsThatCannotBeDeletedEndTheSelectionEmpty) {
  store(recordAt(now() - 2592000, named("stale")));
  store(recordAt(now() - 20, named("fresh")));
  saved();
  // A store file removed under its connection takes no more writes ("readonly database"):
  // the stale hit comes back on every fetch, and the selection must still end.
  const std::string file = GAIDataStore::databaseFullPath(kGAIDataStoreFileName);
  ASSERT_TRUE(kw::FileManager::removeItem(file).ok());
  EXPECT_TRUE(selected().empty());
}

TEST_F(GAIBatchSelectionStoreTest, EachStrategyCutsABatchThatDoesNotFit) {
  // Six hits of equal encoded size, one second apart except a 9-second gap before the fourth
  // and a session start on the fifth; the body holds four of them.
  const double base = now() - 100;
  const double times[] = {0, 1, 2, 11, 12, 13};
  for (int i = 0; i < 6; ++i) {
    store(recordAt(base + times[i],
                   named("hit " + std::to_string(i),
                         kw::dict({{"&sc", i == 4 ? "start" : "none"}, {"&qtx", "padding"}}))));
  }
  saved();
  size_t one = 0;
  GAI::thread().runLoop().performAndWait([&] {
    one = dispatcher_->requestBuilder()
              .parametersForHit(*dispatcher_->dataStore()->fetchHitsWithLimit(1).value().begin())
              .size();
  });
  dispatcher_->setMaxBodySize(4 * one + 3);  // four hits and their three newlines
  struct Case {
    uint64_t strategy;
    size_t count;
  };
  const Case cases[] = {
      {kGAIBatchingStrategyOneHit, 1},
      {kGAIBatchingStrategyFitting, 4},
      {kGAIBatchingStrategyTimeGap, 3},
      {kGAIBatchingStrategyHalfSize, 2},  // i hits before half the size
      {kGAIBatchingStrategyHalfCount, 3},
      {kGAIBatchingStrategySessionSplit, 4},
      {99, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    dispatcher_->setBatchingStrategy(c.strategy);
    EXPECT_EQ(selected().size(), c.count);
  }
  EXPECT_EQ(logger_->count(kGAILogLevelError, "unexpected batch strategy: 99"), 1u);

  // All six fit: every strategy but 0 takes them all.
  dispatcher_->setMaxBodySize(8192);
  dispatcher_->setBatchingStrategy(kGAIBatchingStrategyTimeGap);
  EXPECT_EQ(selected().size(), 6u);
}

}  // namespace
