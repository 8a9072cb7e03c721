/*
 * Tests the analytics hit store against real SQLite files under a per-test device root. The tests
 * cover a first launch that creates both store files and a client identifier, oldest-first
 * fetching and what a save makes durable, the hit limit, and reading hits from the older file
 * until they are deleted. They also cover how damaged, locked or blocked files are handled and
 * saving on leaving the foreground. Where a later store must see what an earlier one wrote, the
 * first store lives in a scope and drainAnalyticsThread runs before the next dataStore call. The
 * fixture records every log entry so tests can count exact warnings and errors.
 */
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/GAI.h"
#include "analytics/GAIDataStore.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "analytics/tests/DispatcherTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/text/Hex.h"

namespace {

using analytics_test::drainAnalyticsThread;

// Device paths of the current and the older store file; hostPath maps them under the test's root,
// and a first launch creates both.
constexpr const char* kCurrentPath = "/private/var/mobile/Library/dadozaanalytics-v3.sql";
constexpr const char* kOldPath = "/private/var/mobile/Library/dadozaanalytics-v2.sql";

class GAIDataStoreTest : public kw::testing::DeviceRootTest {
 protected:
  // A manual clock is installed for each test, so now() gives the instant the store stamps hits
  // with; the exact timestamp check in the oldest-first test relies on this.
  void SetUp() override {
    DeviceRootTest::SetUp();
    clock_ = std::make_unique<kw::ScopedManualClock>();
    logger_ = analytics_test::installRecordingLogger();
  }
  // Dispatch timers are quieted before the base teardown removes the device root.
  void TearDown() override {
    analytics_test::quietDispatchTimers();
    DeviceRootTest::TearDown();
  }

  // Builds a screen-view hit with an explicit timestamp and the screen name in &cd; screens()
  // reads &cd back, so tests compare hit order by name.
  static kw::Dictionary hitAt(double secondsSince1970, const std::string& screen) {
    return kw::dict({{"timestamp", kw::Date{secondsSince1970}},
                     {"parameters", kw::dict({{"&t", "screenview"}, {"&cd", screen}})}});
  }
  static std::vector<std::string> screens(const std::vector<kw::Dictionary>& hits) {
    std::vector<std::string> names;
    for (const auto& hit : hits) names.push_back(kw::Value(hit)["parameters"]["&cd"].stringValue());
    return names;
  }
  double now() const { return kw::Clock::current().wallNow().secondsSince1970; }

  // Runs SQL on a store file directly, as an earlier version of the application left it.
  void runSql(const char* devicePath, const std::string& sql) {
    // Opens the file through SQLite directly, outside the store, so tests can plant rows or
    // tables; a failing statement's message is attached to the expectation and then freed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(hostPath(devicePath).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  std::unique_ptr<kw::ScopedManualClock> clock_;
  std::shared_ptr<analytics_test::RecordingLogger> logger_;
};

// The first store is destroyed and the thread drained before a relaunch reopens the files, which
// must return the same identifier and the three stored properties. A length of 36 is the
// hyphenated UUID text form.
TEST_F(GAIDataStoreTest, AFirstLaunchMakesBothFilesAndAClientIdThatLaterLaunchesKeep) {
  std::string clientId;
  {
    auto store = GAIDataStore::dataStore(GAI::thread());
    EXPECT_EQ(store->hitCount().valueOr(-1), 0);
    clientId = store->clientId();
    EXPECT_EQ(clientId.size(), 36u);
    EXPECT_TRUE(std::filesystem::exists(hostPath(kCurrentPath)));
    EXPECT_TRUE(std::filesystem::exists(hostPath(kOldPath)));
    store->setHashedIdfa("5d41402abc4b2a76b9719d911017c592");
    store->setIdfaChangeCount(3);
    store->setLastChangeTimeStamp(1767225600);
  }
  drainAnalyticsThread();
  auto relaunched = GAIDataStore::dataStore(GAI::thread());
  EXPECT_EQ(relaunched->clientId(), clientId);
  EXPECT_EQ(relaunched->hashedIdfa(), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(relaunched->idfaChangeCount(), 3);
  EXPECT_EQ(relaunched->lastChangeTimeStamp(), 1767225600);
}

// Hits are added out of order, and one has no timestamp; a fetch limited to 2 returns "first" (now
// - 20) before "second" (now - 10), so order follows timestamp, not insertion.
TEST_F(GAIDataStoreTest, HitsComeBackOldestFirstAndOnlySavedOnesOutliveTheStore) {
  {
    auto store = GAIDataStore::dataStore(GAI::thread());
    store->addHit(hitAt(now() - 10, "second"));
    store->addHit(hitAt(now() - 20, "first"));
    store->addHit(kw::dict({{"parameters", kw::dict({{"&cd", "third"}})}}));  // stamped now
    ASSERT_TRUE(store->save().ok());
    auto limited = store->fetchHitsWithLimit(2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(screens(limited.value()), (std::vector<std::string>{"first", "second"}));
    // Unsaved work is seen by the store itself but not by the next launch.
    store->addHit(hitAt(now(), "unsaved"));
    EXPECT_EQ(store->hitCount().valueOr(-1), 4);
  }
  drainAnalyticsThread();
  auto relaunched = GAIDataStore::dataStore(GAI::thread());
  auto hits = relaunched->fetchHitsWithLimit(0);
  ASSERT_TRUE(hits);
  EXPECT_EQ(screens(hits.value()), (std::vector<std::string>{"first", "second", "third"}));
  // The oldest hit's timestamp round-trips exactly as now() - 20.
  EXPECT_EQ(kw::Value(hits.value().front())["timestamp"], kw::Value(kw::Date{now() - 20}));

  // Deleting by an objectID taken from a fetched hit succeeds. An identifier from another store
  // fails with code 133000, and the save still commits the valid delete, leaving "first" and
  // "third".
  EXPECT_TRUE(relaunched->deleteHitsWithIds({hits.value().at(1).at("objectID")}).ok());
  const kw::Status elsewhere =
      relaunched->deleteHitsWithIds({kw::Value("x-coredata://elsewhere/GAIHit/p1")});
  EXPECT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().code, 133000);
  ASSERT_TRUE(relaunched->save().ok());
  EXPECT_EQ(screens(relaunched->fetchHitsWithLimit(0).value()),
            (std::vector<std::string>{"first", "third"}));
  EXPECT_TRUE(relaunched->deleteAllHits().ok());
  EXPECT_EQ(relaunched->hitCount().valueOr(-1), 0);
}

// Hits are stamped one second apart from now - 3000 up to now - 1000. With the default limit of
// 2000, the save drops exactly one, the oldest ("0"), so "1" comes first and one verbose log entry
// is written. A limit of 0 lifts the cap, so the next save keeps all 2001.
TEST_F(GAIDataStoreTest, ASaveBeyondTheLimitDropsTheOldestHits) {
  auto store = GAIDataStore::dataStore(GAI::thread());
  for (int i = 0; i < 2001; ++i) store->addHit(hitAt(now() - 3000 + i, std::to_string(i)));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(store->hitCount().valueOr(-1), 2000);
  EXPECT_EQ(screens(store->fetchHitsWithLimit(1).value()), (std::vector<std::string>{"1"}));
  EXPECT_EQ(logger_->count(kGAILogLevelVerbose, "Deleting excess hits."), 1u);
  store->setMaxHitCount(0);  // no limit
  store->addHit(hitAt(now(), "more"));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(store->hitCount().valueOr(-1), 2001);
}

// The first launch creates both files and their tables. The client ID set here must still be read
// after rows are planted in the older file's GAIHit table.
TEST_F(GAIDataStoreTest, HitsOfTheEarlierFormatGoFirstThenTheCurrentStoreTakesOver) {
  {
    auto first = GAIDataStore::dataStore(GAI::thread());  // makes both files with their tables
    first->setClientId("0f4c6a70-4a4d-4a8f-9c1e-000000000001");
  }
  drainAnalyticsThread();
  // The planted parameters are a binary property list inserted as a hex blob literal.
  const auto archive = kw::writePropertyList(kw::Value(kw::dict({{"t", "event"}, {"ec", "Swap"}})),
                                             kw::PropertyListFormat::Binary);
  ASSERT_TRUE(archive.ok());
  const std::string hex = kw::hexEncode(archive.value());
  const double fresh = now() - 60;
  const double stale = now() - 2592000;
  // Two rows are a minute old and one is 2592000 seconds old; only the old row is dropped on
  // reopen, so the count is 2 planted hits plus the new one.
  runSql(kOldPath,
         "INSERT INTO GAIHit (timestamp, parametersData, dispatchUrl, gaiVersion) VALUES (" +
             std::to_string(fresh) + ", x'" + hex + "', 'http://collect.example/collect', '3.0');" +
             "INSERT INTO GAIHit (timestamp, parametersData, dispatchUrl, gaiVersion) VALUES (" +
             std::to_string(fresh + 1) + ", x'" + hex +
             "', 'https://ssl.example/collect', '3.0');" +
             "INSERT INTO GAIHit (timestamp, parametersData, dispatchUrl, gaiVersion) VALUES (" +
             std::to_string(stale) + ", x'" + hex + "', 'http://collect.example/collect', '3.0');");

  auto store = GAIDataStore::dataStore(GAI::thread());
  store->addHit(hitAt(now(), "new"));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(store->clientId(), "0f4c6a70-4a4d-4a8f-9c1e-000000000001");
  EXPECT_TRUE(store->readsOldStore());
  EXPECT_EQ(store->hitCount().valueOr(-1), 3);  // the stale one is gone
  // While the older file still holds hits, only those are fetched. The hit with the http dispatch
  // URL carries useSecure "0" and gaiVersion from its column, while the https one has no
  // useSecure.
  auto old = store->fetchHitsWithLimit(0);
  ASSERT_TRUE(old);
  ASSERT_EQ(old.value().size(), 2u);
  const kw::Value plain(old.value().front());
  EXPECT_EQ(plain["parameters"]["&t"], kw::Value("event"));
  EXPECT_EQ(plain["parameters"]["&ec"], kw::Value("Swap"));
  EXPECT_EQ(plain["parameters"]["useSecure"], kw::Value("0"));
  EXPECT_EQ(plain["parameters"]["gaiVersion"], kw::Value("3.0"));
  EXPECT_EQ(plain["dispatchUrl"], kw::Value("http://collect.example/collect"));
  EXPECT_TRUE(kw::Value(old.value().back())["parameters"]["useSecure"].isNull());

  // Once both older hits are deleted and saved, the store stops reading the older file, and only
  // the new hit is fetched.
  ASSERT_TRUE(
      store->deleteHitsWithIds({old.value().at(0).at("objectID"), old.value().at(1).at("objectID")})
          .ok());
  ASSERT_TRUE(store->save().ok());
  EXPECT_FALSE(store->readsOldStore());
  EXPECT_EQ(screens(store->fetchHitsWithLimit(0).value()), (std::vector<std::string>{"new"}));
}

TEST_F(GAIDataStoreTest, OnlyAFileSQLiteCallsDamagedIsReplaced) {
  // 4096 bytes of 'x' are not a SQLite file, so the store replaces the file, starts empty and is
  // set up, and logs one warning with SQLite's full error text.
  writeFile(kCurrentPath, std::string(4096, 'x'));  // not a database
  {
    auto store = GAIDataStore::dataStore(GAI::thread());
    EXPECT_EQ(store->hitCount().valueOr(-1), 0);
    EXPECT_TRUE(store->isSetUp());
  }
  drainAnalyticsThread();
  EXPECT_EQ(logger_->count(kGAILogLevelWarning,
                           "Corrupted database with URL "
                           "file:///private/var/mobile/Library/dadozaanalytics-v3.sql: Error "
                           "Domain=NSSQLiteErrorDomain Code=26 \"file is not a database\" "
                           "UserInfo={NSLocalizedDescription=file is not a database}"),
            1u);

  // A file that cannot be opened for another reason (here: a folder in its place) stays, and
  // the store works without files, reporting failures.
  std::filesystem::remove(hostPath(kOldPath));
  // A folder where the older file should be is not a damaged database, so it stays; the store is
  // not set up, every call reports failure, and one set-up error is logged.
  std::filesystem::create_directories(hostPath(kOldPath));
  auto store = GAIDataStore::dataStore(GAI::thread());
  EXPECT_FALSE(store->hitCount().ok());
  EXPECT_FALSE(store->isSetUp());
  EXPECT_TRUE(std::filesystem::is_directory(hostPath(kOldPath)));
  EXPECT_EQ(logger_->count(kGAILogLevelError, "Can not setup Core Data stack"), 1u);
  EXPECT_FALSE(store->fetchHitsWithLimit(0).ok());
}

// A file that another connection holds locked while the store opens is not damaged: the
// store opens it at a later operation once the lock is gone, with what it held.
TEST_F(GAIDataStoreTest, AFileLockedWhileTheStoreOpensIsOpenedOnceTheLockIsGone) {
  std::string clientId;
  {
    auto store = GAIDataStore::dataStore(GAI::thread());
    store->addHit(hitAt(now(), "kept"));
    ASSERT_TRUE(store->save().ok());
    clientId = store->clientId();
  }
  drainAnalyticsThread();
  // For each file in turn, an exclusive transaction on a second connection holds the lock while
  // the store opens, so the first operation fails. After commit and close, the next fetch opens
  // the files and finds the saved hit and the same client ID.
  for (const char* locked : {kCurrentPath, kOldPath}) {
    SCOPED_TRACE(locked);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(hostPath(locked).c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto store = GAIDataStore::dataStore(GAI::thread());
    EXPECT_FALSE(store->hitCount().ok());
    EXPECT_FALSE(store->isSetUp());
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);

    EXPECT_EQ(screens(store->fetchHitsWithLimit(0).valueOr({})),
              (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(store->isSetUp());
    EXPECT_EQ(store->clientId(), clientId);
  }
}

// Failures on the way to a statement are reported with their own cause, not read as "nothing
// stored" or as a later misleading error.
TEST_F(GAIDataStoreTest, FailedPreparationAndFolderErrorsAreReported) {
  // An old store made by a version whose properties had no number column.
  std::filesystem::create_directories(hostPath("/private/var/mobile/Library"));
  // This property table lacks the number column. The store still opens, gives a client ID, reads
  // the change count as 0 and saves, but each statement using that column fails to prepare and is
  // logged with SQLite's own message.
  runSql(kOldPath,
         "CREATE TABLE GAIProperty (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
         "string TEXT, gaiVersion TEXT NOT NULL);");
  {
    auto store = GAIDataStore::dataStore(GAI::thread());
    EXPECT_FALSE(store->clientId().empty());
    EXPECT_EQ(store->idfaChangeCount(), 0);
    store->setIdfaChangeCount(3);
    EXPECT_TRUE(store->save().ok());
  }
  drainAnalyticsThread();
  size_t missingColumn = 0;
  for (const auto& [level, message] : logger_->entries()) {
    if (level == kGAILogLevelError && message.find("Datastore error: ") != std::string::npos &&
        message.find("no such column: number") != std::string::npos) {
      ++missingColumn;
    }
  }
  EXPECT_EQ(missingColumn, 3u) << "two reads at set-up and the write";

  // The Library folder cannot be made: its error is the one logged.
  std::filesystem::remove_all(hostPath("/private/var/mobile/Library"));
  // A regular file at the Library path blocks the folder from being made; two folder errors are
  // expected from this one open.
  writeFile("/private/var/mobile/Library", "in the way");
  auto store = GAIDataStore::dataStore(GAI::thread());
  EXPECT_FALSE(store->hitCount().ok());
  size_t folderErrors = 0;
  for (const auto& [level, message] : logger_->entries()) {
    if (level == kGAILogLevelError &&
        message.find("Error creating database with URL") != std::string::npos &&
        message.find("NSCocoaErrorDomain") != std::string::npos) {
      ++folderErrors;
    }
  }
  EXPECT_EQ(folderErrors, 2u);
}

TEST_F(GAIDataStoreTest, AHitThatCannotBeStoredIsLoggedAndLeavesNothing) {
  auto store = GAIDataStore::dataStore(GAI::thread());
  // A date is no value the stored parameters can hold.
  store->addHit(kw::dict({{"parameters", kw::dict({{"&t", kw::Date{1.0}}})}}));
  size_t logged = 0;
  for (const auto& [level, message] : logger_->entries()) {
    if (level == kGAILogLevelError && message.find("Datastore error: ") != std::string::npos) {
      ++logged;
    }
  }
  EXPECT_EQ(logged, 1u);
  EXPECT_EQ(store->hitCount().valueOr(-1), 0);
}

// Each notification is posted while the added hit is unsaved; a fresh store after the drain sees
// exactly that hit, so the post saved it. deleteAllHits first removes the previous round's hit.
TEST_F(GAIDataStoreTest, LeavingTheForegroundSavesWhatWasAdded) {
  for (const char* notification :
       {"UIApplicationWillResignActiveNotification", "UIApplicationWillTerminateNotification"}) {
    SCOPED_TRACE(notification);
    {
      auto store = GAIDataStore::dataStore(GAI::thread());
      store->deleteAllHits().ignore();
      store->addHit(hitAt(now(), notification));
      kw::NotificationCenter::defaultCenter().post(notification);
    }
    drainAnalyticsThread();
    EXPECT_EQ(screens(GAIDataStore::dataStore(GAI::thread())->fetchHitsWithLimit(0).value()),
              (std::vector<std::string>{notification}));
  }
}

}  // namespace
