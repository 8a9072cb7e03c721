// Persistent slot statistics: the adapter lists and their texts, counters and flags, damaged
// stored records, and a record kept across two processes that end through the terminate
// notice.
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "ads/core/stats/GADStatistics.h"
#include "platform/device/PropertyListFile.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/uikit/UIApplication.h"

namespace {

// This is the record key the tests expect for identifier unit-1, a fixed prefix followed by the
// identifier. The damaged-record and two-process tests write and read under it directly.
constexpr const char* kRecordKey = "dadoza_stats_unit-1";

// The application's user defaults are saved under its bundle identifier.
class GADSlotStatisticsTest : public kw::testing::DeviceRootTest {
 protected:
  // Each test gets its own bundle and freshly reset user defaults, so records left by an earlier
  // test or by forked children do not show. TypedSettersAndTransientKeys relies on this when it
  // expects an empty store.
  void SetUp() override {
    DeviceRootTest::SetUp();
    bundle_ = std::make_unique<kw::testing::ScopedBundle>();
    kw::UserDefaults::resetForTesting();
  }
  void TearDown() override {
    // Teardown runs in the reverse of SetUp's order.
    bundle_.reset();
    DeviceRootTest::TearDown();
  }
  std::unique_ptr<kw::testing::ScopedBundle> bundle_;
};

TEST_F(GADSlotStatisticsTest, AdapterAttemptsBecomeJoinedTexts) {
  kw::ScopedManualClock clock;
  GADSlotStatistics statistics;
  statistics.setIdentifier("unit-1");
  EXPECT_EQ(statistics.identifier(), "unit-1");
  EXPECT_EQ(statistics.statistics()->userDefaultsKey(), kRecordKey);
  EXPECT_EQ(statistics.adapterExitCodesParameter(), std::nullopt);

  // With the manual clock, 0.25 s and 1 s of adapter time come out as 250 and 1000, so durations
  // are whole milliseconds. Codes and durations are joined with commas in the order the attempts
  // ended.
  statistics.startTimingAdapter();
  clock.advanceSeconds(0.25);
  statistics.endTimingAdapterWithExitCode(0);
  statistics.startTimingAdapter();
  clock.advanceSeconds(1);
  statistics.endTimingAdapterWithExitCode(3);
  EXPECT_EQ(statistics.adapterExitCodesParameter(), "0,3");
  EXPECT_EQ(statistics.adapterDurationsParameter(), "250,1000");
  // After a reset both texts are nullopt, not empty strings.
  statistics.resetTimingAdapters();
  EXPECT_EQ(statistics.adapterExitCodesParameter(), std::nullopt);
  EXPECT_EQ(statistics.adapterDurationsParameter(), std::nullopt);

  // Counters and flags.
  EXPECT_EQ(statistics.valueForParameter("unknown"), 0u);
  // A counter that was never set reads 0, two increments read 2, and a reset brings it back to 0.
  statistics.incrementParameterCount("shown");
  statistics.incrementParameterCount("shown");
  EXPECT_EQ(statistics.valueForParameter("shown"), 2u);
  statistics.resetParameterCount("shown");
  EXPECT_EQ(statistics.valueForParameter("shown"), 0u);
  // A set flag reads 1 through the same getter, and resetting it removes the key instead of
  // storing 0.
  statistics.setFlagWithParameterName("flag");
  EXPECT_EQ(statistics.valueForParameter("flag"), 1u);
  statistics.resetFlagWithParameterName("flag");
  EXPECT_EQ(statistics.statistics()->objectForKey("flag"), std::nullopt);
  EXPECT_EQ(GADStatistics::allTimingNames(), std::nullopt);
  EXPECT_EQ(statistics.parameters(), std::nullopt);
}

TEST_F(GADSlotStatisticsTest, TypedSettersAndTransientKeys) {
  GADStatisticsCore store;
  // Each typed setter is expected to ignore a value of the wrong kind: the number 3 is not kept as
  // a string, the text 3 is not kept as a number, and a text is not kept as an array. So s, n and
  // a hold only what a matching setter gave them.
  store.setString(kw::Value(3), "s");
  store.setString(kw::Value("text"), "s");
  store.setNumber(kw::Value("3"), "n");
  store.setNumber(kw::Value(3), "n");
  store.setDate(kw::Value(kw::Date{1000}), "d");
  store.setArray(kw::Value("x"), "a");
  store.setDictionary(kw::Value(kw::dict({{"k", 1}})), "m");
  store.appendValue(kw::Value("x"), "n");  // a number stays a number
  store.appendValue(kw::Value(), "list");  // nothing for a null
  EXPECT_EQ(store.stringForKey("s"), kw::Value("text"));
  EXPECT_EQ(store.numberForKey("n"), kw::Value(3));
  EXPECT_EQ(store.dateForKey("d"), kw::Value(kw::Date{1000}));
  EXPECT_EQ(store.arrayForKey("a"), std::nullopt);
  EXPECT_EQ(store.dictionaryForKey("m"), kw::Value(kw::dict({{"k", 1}})));
  EXPECT_EQ(store.arrayForKey("list"), std::nullopt);

  // Without an identifier nothing is saved; with one, all but the transient keys.
  store.savePersistentStatistics();
  EXPECT_TRUE(kw::UserDefaults::standard().dictionaryRepresentation().empty());
  // The transient keys are declared before the identifier is set and synchronize runs, and the
  // saved dictionary then lacks m while keeping s.
  store.setTransientStats({"m"});
  store.setIdentifier("unit-1");
  store.synchronize();
  const std::optional<kw::Dictionary> saved =
      kw::UserDefaults::standard().dictionaryForKey(kRecordKey);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->contains("m"));
  EXPECT_EQ(saved->at("s"), kw::Value("text"));
  store.removeAllObjects();
  EXPECT_EQ(store.objectForKey("s"), std::nullopt);
}

// Each row writes a raw value under the record key before a new object loads it. The row then
// records one attempt ending in 7 and adds 1 to c.
TEST_F(GADSlotStatisticsTest, DamagedStoredRecords) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Row {
    const char* name;
    kw::Value record;
    std::optional<std::string> exitCodes;  // after one more attempt ending with 7
    int64_t counter;                       // "c" after adding 1
  };
  // A text or a list stored as the record counts as empty, giving 7 and a count of 1. An intact
  // record gives 1,7 and 5 + 1 = 6. List elements that are not texts are dropped, so 1, 2, a
  // dictionary and 3 followed by 7 give 1,3,7.
  const Row rows[] = {
      {"a record that is no dictionary", kw::Value("garbage"), "7", 1},
      {"a list of records", kw::Value(kw::Array{kw::Value(kw::dict({{"c", 5}}))}), "7", 1},
      {"an intact record",
       kw::Value(kw::dict({{"adapter_exit", kw::Array{kw::Value("1")}}, {"c", 5}})), "1,7", 6},
      {"list elements that are no texts",
       kw::Value(kw::dict(
           {{"adapter_exit", kw::Array{kw::Value("1"), kw::Value(2),
                                       kw::Value(kw::dict({{"x", 1}})), kw::Value("3")}}})),
       "1,3,7", 1},
      {"a list that is a number", kw::Value(kw::dict({{"adapter_exit", 5}})), std::nullopt, 1},
      {"a real far outside the range", kw::Value(kw::dict({{"c", 1e300}})), "7", 1},
      {"a negative real far outside the range", kw::Value(kw::dict({{"c", -1e300}})), "7", 1},
      {"a real at the top of the range", kw::Value(kw::dict({{"c", 9223372036854775808.0}})), "7",
       1},
      {"a real inside the range", kw::Value(kw::dict({{"c", 2.75}})), "7", 3},
      {"the largest count", kw::Value(kw::dict({{"c", kMax}})), "7", kMax},
      {"a count that is a text", kw::Value(kw::dict({{"c", "12"}})), "7", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kw::UserDefaults::standard().setObject(row.record, kRecordKey);
    GADSlotStatistics statistics;
    statistics.setIdentifier("unit-1");
    statistics.startTimingAdapter();
    statistics.endTimingAdapterWithExitCode(7);
    EXPECT_EQ(statistics.adapterExitCodesParameter(), row.exitCodes);
    EXPECT_TRUE(statistics.adapterDurationsParameter().has_value());
    // The values 1e300, -1e300 and 2^63 (one above the largest int64) are each read as no count,
    // so c becomes 1. The value 2.75 plus 1 comes out as 3. The largest count plus 1 stays at the
    // largest. The text 12 counts as nothing.
    EXPECT_EQ(statistics.statistics()->addValue(1, "c"), row.counter);
    // The lowest bound saturates as well.
    EXPECT_EQ(statistics.statistics()->addValue(std::numeric_limits<int64_t>::min(), "low"),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(statistics.statistics()->addValue(-1, "low"), std::numeric_limits<int64_t>::min());
  }
}

// One process of the application: loads the record of "unit-1", records an attempt per code
// and ends through the terminate notice, without running any destructor.
[[noreturn]] void recordInChild(std::initializer_list<int64_t> codes) {
  // The object loads whatever record the previous child left, so the second child starts from 0,3
  // and appends 5.
  auto* statistics = new GADSlotStatistics();  // never destroyed: the process just ends
  statistics->setIdentifier("unit-1");
  for (int64_t code : codes) {
    statistics->startTimingAdapter();
    statistics->endTimingAdapterWithExitCode(code);
  }
  // _exit skips static destructors and atexit handlers, so anything the record needs to reach the
  // file has to happen by the end of terminate. Exiting with 0 lets the parent tell a clean end
  // from a crash or failed assertion.
  kw::UIApplication::sharedApplication()->terminate();
  _exit(0);
}

TEST_F(GADSlotStatisticsTest, ARecordOutlivesTheProcessAndTheNextOneExtendsIt) {
  // The children run one after the other: waitpid returns only once the first child has ended, so
  // the second child loads a record that is already written.
  for (const auto& codes : {std::initializer_list<int64_t>{0, 3}, {5}}) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) recordInChild(codes);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // The file is read straight from disk, so the check sees what the children wrote rather than
  // anything this process holds in memory.
  kw::Result<kw::Value> file = kw::readPropertyListFile(kw::UserDefaults::standard().filePath());
  ASSERT_TRUE(file.ok());
  const kw::Value& record = file.value()[kRecordKey];
  EXPECT_EQ(record["adapter_exit"],
            kw::Value(kw::Array{kw::Value("0"), kw::Value("3"), kw::Value("5")}));
  // There are three durations, one per attempt across both processes.
  EXPECT_EQ(record["adapter_duration"].asArray()->size(), 3u);

  // This process reads the same record.
  GADSlotStatistics statistics;
  statistics.setIdentifier("unit-1");
  EXPECT_EQ(statistics.adapterExitCodesParameter(), "0,3,5");
}

}  // namespace
