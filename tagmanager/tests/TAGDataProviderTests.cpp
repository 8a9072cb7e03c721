/*
 * Tests the hit store behind TAGDataProvider inside a scratch device root with a manual clock. The
 * tests cover adding hits and reading them oldest first, deleting, count and age limits, retry
 * waits after failures, and opening a store of the earlier schema. They also cover replacing files
 * that are not stores, leaving a locked store alone, flushing on exit notifications, and keeping
 * whole rows when the process is killed mid-write. Each test makes its own provider with
 * TAGDataProvider::make. Provider work is queued to the dispatcher thread, so the tests drain that
 * thread before checking anything. The fixture's helpers fetch synchronously, reduce hits to URL
 * lists and hand-write store files with a chosen schema.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceRoot.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/uikit/UIApplication.h"
#include "tagmanager/hits/TAGDataProvider.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGModel.h"
#include "tagmanager/tests/TAGHitTestSupport.h"

namespace {

// Seconds in a day, used to move the manual clock past the 30-day age limit.
constexpr double kDay = 86400.0;

// Gives each test a fresh device root and a manual clock, so a hit's stored timestamp equals now()
// until the test advances the clock.
class TAGDataProviderTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The clock is made after the device root and released before it, so the override spans only
    // the device root's lifetime.
    clock_ = std::make_unique<kw::ScopedManualClock>();
  }
  void TearDown() override {
    // Draining first lets store work the test queued finish before the clock and the device root
    // it writes into go away.
    tag_test::drainDispatcherThread();
    clock_.reset();
    DeviceRootTest::TearDown();
  }

  std::filesystem::path storePath() const {
    // Maps the library path of the hit store file onto the host file system inside the scratch
    // root, so tests can open the same file the provider uses.
    return hostPath(TAGDispatchUtil::databaseFullPath(kTAGHitStoreFileName));
  }
  // With clock_ set this reads the manual clock, so it only moves when a test advances it.
  double now() const { return kw::Clock::current().wallNow().secondsSince1970; }

  // Fetches and waits for the result.
  static std::optional<std::vector<TAGHit>> fetch(TAGDataProvider& provider, uint64_t limit,
                                                  bool notRecentlyAttempted = false) {
    // Stays std::nullopt when the provider reports a failed fetch, which the locked-store test
    // relies on.
    std::optional<std::vector<TAGHit>> result;
    bool called = false;
    auto completion = [&](std::optional<std::vector<TAGHit>> hits) {
      result = std::move(hits);
      called = true;
    };
    // Selects the query that leaves out hits still inside their retry delay.
    if (notRecentlyAttempted) {
      provider.fetchNotRecentlyAttemptedHitsWithLimit(limit, completion);
    } else {
      provider.fetchHitsWithLimit(limit, completion);
    }
    // The completion captures locals by reference, so it must have run before this returns; the
    // drain is meant to ensure that and called checks it.
    tag_test::drainDispatcherThread();
    EXPECT_TRUE(called);
    return result;
  }
  // A failed fetch gives an empty list, so comparing it with an expected list fails the check
  // instead of dereferencing an empty optional.
  static std::vector<std::string> urls(const std::optional<std::vector<TAGHit>>& hits) {
    std::vector<std::string> result;
    if (hits) {
      for (const TAGHit& hit : *hits) result.push_back(hit.dispatchURL);
    }
    return result;
  }

  // A store file made by hand with the schema of `model`, holding `urls` stored at `at`.
  void writeStore(const kw::Dictionary& model, const std::vector<std::string>& urls, double at) {
    // The store's folder need not exist yet in a fresh device root.
    std::filesystem::create_directories(storePath().parent_path());
    auto database = kw::SQLiteDatabase::open(storePath());
    ASSERT_TRUE(database.ok());
    // Creating the tables from a model description lets a test fake a store of either the current
    // or the previous schema.
    for (const std::string& statement : TAGModel::schemaWithDescription(model)) {
      ASSERT_TRUE(database.value().execute(statement).ok()) << statement;
    }
    // Only dispatchURL and timestamp are written; the other columns stay NULL, as for a hit never
    // tried.
    for (const std::string& url : urls) {
      auto insert =
          database.value().prepare("INSERT INTO TAGHit (dispatchURL, timestamp) VALUES (?, ?)");
      ASSERT_TRUE(insert.ok());
      ASSERT_TRUE(insert.value().bind(1, url).ok());
      ASSERT_TRUE(insert.value().bind(2, at).ok());
      ASSERT_TRUE(insert.value().run().ok());
    }
  }

  // Reset early by the kill test, whose child process runs on the real clock.
  std::unique_ptr<kw::ScopedManualClock> clock_;
};

TEST_F(TAGDataProviderTest, HitsAreStoredAndReadOldestFirst) {
  auto provider = TAGDataProvider::make();
  EXPECT_TRUE(provider->isOpen());
  EXPECT_FALSE(provider->hasHits());
  const double first = now();
  // Three hits one second apart, so their timestamps are first, first + 1 and first + 2.
  for (int i = 0; i < 3; ++i) {
    provider->addHitWithURLString("http://h.localhost/p?" + std::to_string(i));
    clock_->advanceSeconds(1);
  }
  tag_test::drainDispatcherThread();
  EXPECT_TRUE(provider->hasHits());
  // A limit of 2 returns p?0 and p?1, the two oldest, which shows the read is ordered by age.
  auto hits = fetch(*provider, 2);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(urls(hits),
            (std::vector<std::string>{"http://h.localhost/p?0", "http://h.localhost/p?1"}));
  EXPECT_DOUBLE_EQ((*hits)[0].timestamp.secondsSince1970, first);
  EXPECT_DOUBLE_EQ((*hits)[1].timestamp.secondsSince1970, first + 1);
  // A hit that was never tried has no dispatch times and no retry count.
  EXPECT_FALSE((*hits)[0].dispatchTime.has_value());
  EXPECT_FALSE((*hits)[0].lastDispatchTime.has_value());
  EXPECT_FALSE((*hits)[0].retryCount.has_value());
  // A limit of 0 means no limit and returns all three hits.
  EXPECT_EQ(fetch(*provider, 0)->size(), 3u);

  auto all = fetch(*provider, 0);
  // Deleting every fetched hit turns hasHits back to false once the thread is drained.
  provider->deleteHits(*all);
  tag_test::drainDispatcherThread();
  EXPECT_FALSE(provider->hasHits());
  EXPECT_TRUE(fetch(*provider, 0)->empty());

  // A new provider finds what an earlier one stored.
  provider->addHitWithURLString("http://h.localhost/kept");
  // onExit comes before reset so the hit added just above is written before a second provider
  // opens the same file.
  provider->onExit();
  provider.reset();
  auto again = TAGDataProvider::make();
  EXPECT_EQ(urls(fetch(*again, 0)), std::vector<std::string>{"http://h.localhost/kept"});
  EXPECT_TRUE(again->hasHits());
}

TEST_F(TAGDataProviderTest, CountAndAgeLimitsApplyOnEverySave) {
  auto provider = TAGDataProvider::make();
  // 2001 adds against the default count limit of 2000 remove exactly one hit, the oldest one (/0).
  for (int i = 0; i < 2001; ++i)
    provider->addHitWithURLString("http://h.localhost/" + std::to_string(i));
  auto hits = fetch(*provider, 0);
  ASSERT_EQ(hits->size(), 2000u);
  EXPECT_EQ(hits->front().dispatchURL, "http://h.localhost/1");  // the oldest went
  EXPECT_EQ(hits->back().dispatchURL, "http://h.localhost/2000");

  // 31 days on, the next save with changes removes every hit older than 30 days.
  provider->deleteHits(std::vector<TAGHit>(hits->begin(), hits->end() - 1));
  // /2000 is then 31 days old, past the 30-day limit, so the save that adds /new removes it.
  clock_->advanceSeconds(31 * kDay);
  provider->addHitWithURLString("http://h.localhost/new");
  EXPECT_EQ(urls(fetch(*provider, 0)), std::vector<std::string>{"http://h.localhost/new"});

  // 0 switches a limit off.
  provider->setMaxHitCount(0);
  provider->setMaxHitAge(0);
  // /a is 40 days old by the time /b is saved, yet it survives, leaving three hits: /new, /a and
  // /b.
  provider->addHitWithURLString("http://h.localhost/a");
  clock_->advanceSeconds(40 * kDay);
  provider->addHitWithURLString("http://h.localhost/b");
  EXPECT_EQ(fetch(*provider, 0)->size(), 3u);
  // The new count limit of 1 applies on the next save, leaving only /c.
  provider->setMaxHitCount(1);
  provider->addHitWithURLString("http://h.localhost/c");
  EXPECT_EQ(urls(fetch(*provider, 0)), std::vector<std::string>{"http://h.localhost/c"});
}

TEST_F(TAGDataProviderTest, FailedHitsWaitTheirRetryDelay) {
  auto provider = TAGDataProvider::make();
  provider->addHitWithURLString("http://h.localhost/old-failure");
  provider->addHitWithURLString("http://h.localhost/recent-failure");
  provider->addHitWithURLString("http://h.localhost/never-tried");
  auto hits = fetch(*provider, 0);
  ASSERT_EQ(hits->size(), 3u);
  // Taken before the first failure is recorded, so it is the time stored as that hit's first
  // failure.
  const double firstFailure = now();
  // old-failure fails at t and recent-failure at t + 61.
  provider->updateFailedHits({(*hits)[0]});
  clock_->advanceSeconds(61);
  provider->updateFailedHits({(*hits)[1]});
  clock_->advanceSeconds(60);
  // 121 s after the first failure, 60 s after the second.
  auto eligible = fetch(*provider, 0, true);
  EXPECT_EQ(urls(eligible), (std::vector<std::string>{"http://h.localhost/old-failure",
                                                      "http://h.localhost/never-tried"}));
  // The limit applies after the eligibility filter: one of the two eligible hits.
  EXPECT_EQ(fetch(*provider, 1, true)->size(), 1u);

  // Failing again keeps the first failure and moves the latest.
  provider->updateFailedHits({(*hits)[0]});
  auto after = fetch(*provider, 0);
  // dispatchTime keeps firstFailure while lastDispatchTime moves to t + 121.
  ASSERT_TRUE((*after)[0].dispatchTime && (*after)[0].lastDispatchTime);
  EXPECT_DOUBLE_EQ((*after)[0].dispatchTime->secondsSince1970, firstFailure);
  EXPECT_DOUBLE_EQ((*after)[0].lastDispatchTime->secondsSince1970, now());

  // Hits waiting out their delay still count as stored hits.
  provider->deleteHits({(*after)[2]});
  auto none = fetch(*provider, 0, true);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // hasHits counts hits whether or not their retry delay has passed.
  EXPECT_TRUE(provider->hasHits());
}

TEST_F(TAGDataProviderTest, StoreOfTheEarlierVersionKeepsItsHits) {
  // A store of the previous schema, which has no lastDispatchTime column, holding two hits ten
  // seconds old.
  writeStore(TAGModel::previousModelDescription(), {"http://h.localhost/1", "http://h.localhost/2"},
             now() - 10);
  // Opening this store must keep both hits, read in order.
  auto provider = TAGDataProvider::make();
  auto hits = fetch(*provider, 0);
  EXPECT_EQ(urls(hits), (std::vector<std::string>{"http://h.localhost/1", "http://h.localhost/2"}));
  EXPECT_TRUE(provider->hasHits());
  EXPECT_FALSE((*hits)[0].lastDispatchTime.has_value());
  // A failure writes lastDispatchTime, a column only the current schema has.
  provider->updateFailedHits({(*hits)[0]});
  provider->onExit();
  provider.reset();
  // The drain lets the provider's writes finish before a separate connection reads the file.
  tag_test::drainDispatcherThread();

  auto database = kw::SQLiteDatabase::open(storePath());
  ASSERT_TRUE(database.ok());
  // The store was upgraded in place: its version reads Current and the new column holds the one
  // failure.
  auto version = TAGModel::storeVersion(database.value());
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value(), TAGModel::StoreVersion::Current);
  auto row =
      database.value().prepare("SELECT count(*) FROM TAGHit WHERE lastDispatchTime IS NOT NULL");
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(row.value().step().ok());
  EXPECT_EQ(row.value().columnInt64(0), 1);
}

TEST_F(TAGDataProviderTest, SchemasComeFromTheModelDescriptions) {
  const kw::Value model(TAGModel::modelDescription());
  EXPECT_EQ(model["entities"][0]["name"].stringValue(), "TAGHit");
  EXPECT_EQ(model["entities"][0]["managedObjectClassName"].stringValue(), "TAGHit");
  // The current model is the previous one's four attributes plus lastDispatchTime.
  EXPECT_EQ(TAGModel::attributeNames(TAGModel::modelDescription()),
            (std::vector<std::string>{"dispatchURL", "timestamp", "dispatchTime", "retryCount",
                                      "lastDispatchTime"}));
  EXPECT_EQ(TAGModel::attributeNames(TAGModel::previousModelDescription()),
            (std::vector<std::string>{"dispatchURL", "timestamp", "dispatchTime", "retryCount"}));
  // An in-memory database is enough to check the generated schema statements.
  auto database = kw::SQLiteDatabase::open(":memory:");
  ASSERT_TRUE(database.ok());
  for (const auto& statement : TAGModel::schemaWithDescription(TAGModel::modelDescription())) {
    ASSERT_TRUE(database.value().execute(statement).ok()) << statement;
  }
  // Four indexed attributes; retryCount is not indexed.
  auto indexes = database.value().prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'TAGHit' "
      "AND sql IS NOT NULL");
  ASSERT_TRUE(indexes.ok());
  ASSERT_TRUE(indexes.value().step().ok());
  EXPECT_EQ(indexes.value().columnInt64(0), 4);
  // The required attributes refuse a missing value.
  EXPECT_FALSE(database.value().execute("INSERT INTO TAGHit (timestamp) VALUES (1)").ok());
}

TEST_F(TAGDataProviderTest, OnlyAFileThatIsNotAStoreIsReplaced) {
  // Each case writes a different kind of file that is not a hit store before a provider opens it.
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"garbage",
       [&] {
         std::filesystem::create_directories(storePath().parent_path());
         // 5000 bytes that do not form a SQLite file.
         std::ofstream(storePath()) << std::string(5000, 'x');
       }},
      {"a table of other columns",
       [&] {
         std::filesystem::create_directories(storePath().parent_path());
         auto database = kw::SQLiteDatabase::open(storePath());
         // A real SQLite file whose TAGHit table has the wrong columns.
         ASSERT_TRUE(database.value().execute("CREATE TABLE TAGHit (url TEXT, other BLOB)").ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes whatever the previous case left behind.
    std::filesystem::remove(storePath());
    c.write();
    auto provider = TAGDataProvider::make();
    provider->addHitWithURLString("http://h.localhost/new");
    // Only the new hit is found and the provider reports open, so the unusable file was replaced
    // by a fresh store.
    EXPECT_EQ(urls(fetch(*provider, 0)), std::vector<std::string>{"http://h.localhost/new"});
    EXPECT_TRUE(provider->isOpen());
  }
}

TEST_F(TAGDataProviderTest, ALockedStoreIsLeftAloneAndUsedOnceReleased) {
  writeStore(TAGModel::modelDescription(), {"http://h.localhost/waiting"}, now());
  auto holder = kw::SQLiteDatabase::open(storePath());
  ASSERT_TRUE(holder.ok());
  // An exclusive transaction on a second connection locks the file for as long as it stays open.
  ASSERT_TRUE(holder.value().begin(kw::SQLiteDatabase::TransactionKind::Exclusive).ok());

  auto provider = TAGDataProvider::make();
  // Against the locked file the provider stays unopened.
  EXPECT_FALSE(provider->isOpen());
  auto none = fetch(*provider, 0);
  // A fetch on an unopened store reports failure (std::nullopt), not an empty list.
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(provider->hasHits());
  // The locked file is neither deleted nor replaced.
  EXPECT_TRUE(std::filesystem::exists(storePath()));

  // After the lock is released, the next add opens the store and appends after the hit already in
  // it.
  ASSERT_TRUE(holder.value().commit().ok());
  provider->addHitWithURLString("http://h.localhost/after");
  EXPECT_TRUE(provider->isOpen());
  EXPECT_EQ(urls(fetch(*provider, 0)),
            (std::vector<std::string>{"http://h.localhost/waiting", "http://h.localhost/after"}));
}

TEST_F(TAGDataProviderTest, ExitNotificationsWaitForQueuedChanges) {
  auto provider = TAGDataProvider::make();
  EXPECT_TRUE(provider->isOpen());
  // For each notification, the hit added just before must be in the file as soon as post returns,
  // with no drain in between.
  for (const char* name : {kw::UIApplicationWillResignActiveNotification,
                           kw::UIApplicationWillTerminateNotification}) {
    SCOPED_TRACE(name);
    provider->addHitWithURLString(std::string("http://h.localhost/") + name);
    kw::NotificationCenter::defaultCenter().post(name);
    // Read through a connection of our own, without going through "TAGThread".
    auto database = kw::SQLiteDatabase::open(storePath(), kw::SQLiteDatabase::Access::ReadOnly);
    auto row = database.value().prepare("SELECT count(*) FROM TAGHit WHERE dispatchURL = ?");
    ASSERT_TRUE(row.value().bind(1, std::string("http://h.localhost/") + name).ok());
    ASSERT_TRUE(row.value().step().ok());
    EXPECT_EQ(row.value().columnInt64(0), 1);
  }
}

// --- a store killed while hits are stored -------------------------------------------------

constexpr const char* kChildRoot = "KW_TAG_HIT_STORE_CHILD_ROOT";
// Environment variables through which the crash test hands the child process the shared device
// root and the write end of its pipe.
constexpr const char* kChildPipe = "KW_TAG_HIT_STORE_CHILD_FD";

// The child: stores numbered hits and reports each once it is on disk, until it is killed.
TEST(TAGDataProviderCrashChild, DISABLED_StoreUntilKilled) {
  const char* root = std::getenv(kChildRoot);
  const char* pipe = std::getenv(kChildPipe);
  // Without both variables the case was not started by the crash test, so it skips.
  if (!root || !pipe) GTEST_SKIP() << "run by the crash test only";
  // Using the parent's root makes both processes open the same store file.
  kw::DeviceRoot::setPath(root);
  // Parses the decimal file descriptor number the parent passed in.
  const int fd = std::atoi(pipe);
  auto provider = TAGDataProvider::make();
  // Loops until killed; only the parent's SIGKILL ends it.
  for (int sequence = 0;; ++sequence) {
    // The 200-character pad gives every row a known ending, so the parent can detect a URL that
    // was cut short.
    provider->addHitWithURLString("http://h.localhost/hit?seq=" + std::to_string(sequence) +
                                  "&pad=" + std::string(200, 'p'));
    // onExit comes before the pipe write, so each number the child reports is already stored.
    provider->onExit();
    const std::string line = std::to_string(sequence) + "\n";
    (void)!write(fd, line.data(), line.size());
  }
}

TEST_F(TAGDataProviderTest, AStoreKilledMidWriteOpensWithWholeRows) {
  clock_.reset();  // the child runs on the real clock; so does this check
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Runs the disabled child case in another process and passes it this test's root and the pipe's
  // write descriptor.
  const pid_t child = kw::testing::startHiddenCase(
      "TAGDataProviderCrashChild.DISABLED_StoreUntilKilled",
      {{kChildRoot, root().string()}, {kChildPipe, std::to_string(fds[1])}});
  ASSERT_GT(child, 0);
  // With our write end closed, fgets sees end of file once the child dies.
  close(fds[1]);
  FILE* lines = fdopen(fds[0], "r");
  char buffer[64];
  std::set<int> committed;
  while (fgets(buffer, sizeof buffer, lines)) {
    committed.insert(std::atoi(buffer));
    // Kills the child after 150 reported hits; reading goes on until the pipe closes and also
    // collects numbers already written to it.
    if (committed.size() == 150) kill(child, SIGKILL);
  }
  fclose(lines);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child must have died from the kill, not exited on its own.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  {
    auto database = kw::SQLiteDatabase::open(storePath());
    ASSERT_TRUE(database.ok());
    // SQLite's quick check must pass on the file left by the killed process.
    EXPECT_TRUE(database.value().quickCheck().ok());
  }

  auto provider = TAGDataProvider::make();
  auto hits = fetch(*provider, 0);
  ASSERT_TRUE(hits.has_value());
  std::set<int> present;
  const std::string padding = "&pad=" + std::string(200, 'p');
  for (const TAGHit& hit : *hits) {
    const std::string prefix = "http://h.localhost/hit?seq=";
    // Each stored URL must be whole: the right prefix and the full pad.
    ASSERT_EQ(hit.dispatchURL.rfind(prefix, 0), 0u) << hit.dispatchURL;
    ASSERT_TRUE(hit.dispatchURL.ends_with(padding)) << hit.dispatchURL;
    present.insert(std::atoi(hit.dispatchURL.c_str() + prefix.size()));
  }
  // Each number the child reported must be in the store; hits stored but not yet reported may or
  // may not be there.
  for (int sequence : committed) EXPECT_TRUE(present.count(sequence)) << sequence;
}

}  // namespace
