// The data-layer store on real SQLite files in a temporary device root, with a manual clock:
// round trips of values and keys, expiry, the row limit, the prefix clear, rows that cannot
// be decoded and a Library where nothing can be written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TAGDataLayerTest.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "platform/testing/DeviceRootTest.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"

using tagtest::json;

namespace {

constexpr int64_t kNowMillis = 1767225600000;  // the manual clock's start

class LoadResult : public TAGDataLayerPersistentStoreCallback {
 public:
  void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override {
    ++calls;
    values = std::move(keyValues);
  }
  int calls = 0;
  std::vector<TAGKeyValue> values;
};

struct Row {
  std::string key;
  int64_t expires;
  friend bool operator==(const Row&, const Row&) = default;
};

class TAGDataLayerStoreTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    logger_ = tagtest::RecordingLogger::install();
    std::filesystem::create_directories(hostPath(kw::libraryDirectory()));
    store_ = TAGDataLayerPersistentStoreImpl::init();
  }

  std::filesystem::path databaseFile() const {
    return hostPath(kw::libraryDirectory() + "/dadoza_tagmanager.db");
  }

  void drain() {
    store_->operationQueue()->sync([] {});
  }

  void save(std::vector<TAGKeyValue> keyValues, uint64_t lifetime) {
    store_->saveKeyValues(keyValues, lifetime);
    drain();
  }

  std::vector<TAGKeyValue> load() {
    auto result = std::make_shared<LoadResult>();
    store_->loadSaved(result);
    drain();
    EXPECT_EQ(result->calls, 1);
    return result->values;
  }

  std::vector<std::string> loadedKeys() {
    std::vector<std::string> keys;
    for (const TAGKeyValue& keyValue : load()) keys.push_back(keyValue.key());
    return keys;
  }

  // The rows on disk in "ID" order, read straight from the file.
  std::vector<Row> rows() {
    auto db = kw::SQLiteDatabase::open(databaseFile(), kw::SQLiteDatabase::Access::ReadOnly);
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return {};
    auto query = db.value().prepare("SELECT key, expires FROM datalayer ORDER BY ID");
    EXPECT_TRUE(query.ok());
    if (!query.ok()) return {};
    std::vector<Row> rows;
    while (query.value().step().valueOr(kw::SQLiteStatement::Step::Done) ==
           kw::SQLiteStatement::Step::Row) {
      rows.push_back({query.value().columnText(0), query.value().columnInt64(1)});
    }
    return rows;
  }

  kw::ScopedManualClock clock_;
  std::shared_ptr<tagtest::RecordingLogger> logger_;
  std::shared_ptr<TAGDataLayerPersistentStoreImpl> store_;
};

TEST_F(TAGDataLayerStoreTest, ValuesComeBackExactly) {
  const kw::Value values[] = {
      kw::Value("text"),
      kw::Value(""),
      kw::Value("ünïcödé ✓ \t\n"),
      kw::Value(std::string("nul \0 inside", 12)),
      kw::Value(std::string("\xff not UTF-8")),
      kw::Value(std::numeric_limits<int64_t>::min()),
      kw::Value(std::numeric_limits<int64_t>::max()),
      kw::Value(0),
      kw::Value(-1),
      kw::Value(0.1),
      kw::Value(-2.5e-300),
      kw::Value(1e308),
      kw::Value(3.0),  // a real that looks whole stays a real
      kw::Value(true),
      kw::Value(false),
      kw::Value(),
      json(R"([1, "a", [null, true], {"k": 1.5}])"),
      json(R"({"k": {"n": [1, 2]}, "e": {}, "l": []})"),
  };
  std::vector<TAGKeyValue> entries;
  for (size_t i = 0; i < std::size(values); ++i) {
    entries.emplace_back("v" + std::to_string(i), values[i]);
  }
  save(entries, 60000);
  const std::vector<TAGKeyValue> loaded = load();
  ASSERT_EQ(loaded.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(loaded[i], entries[i]) << loaded[i].description();
    EXPECT_EQ(loaded[i].value().type(), entries[i].value().type()) << i;
  }
}

// Keys are kept as their bytes: a key that reads as a number is not turned into one.
TEST_F(TAGDataLayerStoreTest, KeysComeBackExactly) {
  const std::vector<std::string> keys = {"007", "1e3", "12", "1.50", " 3", "a.b", "ключ", ""};
  std::vector<TAGKeyValue> entries;
  for (const std::string& key : keys) entries.emplace_back(key, kw::Value(1));
  save(entries, 60000);
  EXPECT_EQ(loadedKeys(), keys);
}

TEST_F(TAGDataLayerStoreTest, EntriesExpireAtTheirLifetime) {
  save({{"short", kw::Value(1)}}, 1000);
  save({{"long", kw::Value(2)}}, 5000);
  EXPECT_EQ(rows(), (std::vector<Row>{{"short", kNowMillis + 1000}, {"long", kNowMillis + 5000}}));

  clock_.clock().advance(std::chrono::milliseconds(999));
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"short", "long"}));

  clock_.clock().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(loadedKeys(), std::vector<std::string>{"long"});
  EXPECT_EQ(rows(), (std::vector<Row>{{"long", kNowMillis + 5000}}));  // deleted, not hidden

  // A save also deletes what has expired before it writes.
  clock_.advanceSeconds(4);
  save({{"next", kw::Value(3)}}, 1000);
  EXPECT_EQ(rows(), (std::vector<Row>{{"next", kNowMillis + 6000}}));
}

TEST_F(TAGDataLayerStoreTest, LifetimesSaturateInsteadOfWrapping) {
  save({{"forever", kw::Value(1)}}, std::numeric_limits<uint64_t>::max());
  save({{"almost", kw::Value(2)}}, std::numeric_limits<int64_t>::max() - 5);
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(rows(), (std::vector<Row>{{"forever", kMax}, {"almost", kMax}}));
  clock_.clock().setWallTime(kw::Date{1e11});  // some three thousand years later
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"forever", "almost"}));
}

TEST_F(TAGDataLayerStoreTest, SavingAKeyAgainKeepsBothRowsOlderFirst) {
  save({{"user.id", kw::Value("old")}}, 60000);
  save({{"user.id", kw::Value("new")}}, 60000);
  EXPECT_EQ(load(), (std::vector<TAGKeyValue>{{"user.id", kw::Value("old")},
                                              {"user.id", kw::Value("new")}}));
}

TEST_F(TAGDataLayerStoreTest, AFullStoreDeletesTheOldestRowsToMakeRoom) {
  std::vector<TAGKeyValue> many;
  for (int i = 0; i < 2000; ++i) many.emplace_back("k" + std::to_string(i), kw::Value(i));
  save(many, 60000);
  EXPECT_FALSE(logger_->contains("I DataLayer store full, deleting 0 entries to make room."));
  ASSERT_EQ(rows().size(), 2000u);

  save({{"a", 1}, {"b", 2}, {"c", 3}}, 60000);
  EXPECT_TRUE(logger_->contains("I DataLayer store full, deleting 3 entries to make room."));
  const std::vector<Row> after = rows();
  ASSERT_EQ(after.size(), 2000u);
  EXPECT_EQ(after.front().key, "k3");
  EXPECT_EQ(after.back().key, "c");
}

TEST_F(TAGDataLayerStoreTest, ASaveLargerThanTheLimitDeletesEveryOlderRowAndKeepsItsOwn) {
  store_ = TAGDataLayerPersistentStoreImpl::initWithDatabaseName(
      "dadoza_tagmanager.db", 5, kw::DispatchQueue::serial("store under test"));
  save({{"old1", 1}, {"old2", 2}, {"old3", 3}}, 60000);
  save({{"n1", 1}, {"n2", 2}, {"n3", 3}, {"n4", 4}, {"n5", 5}, {"n6", 6}, {"n7", 7}}, 60000);
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6", "n7"}));
  EXPECT_TRUE(logger_->contains("I DataLayer store full, deleting 3 entries to make room."));
}

// The clear deletes the key and the keys below it, byte for byte: "_" and "%" are no
// wildcards and case counts.
TEST_F(TAGDataLayerStoreTest, ClearingAPrefixDeletesTheKeyAndTheKeysBelowItOnly) {
  const std::vector<std::string> keys = {"user",   "user.x", "user.x.y", "username", "user_1",
                                         "USER.x", "us%",    "us%.a",    "usXr.x"};
  struct ClearCase {
    const char* prefix;
    std::vector<std::string> left;
  } cases[] = {
      {"user", {"username", "user_1", "USER.x", "us%", "us%.a", "usXr.x"}},
      {"user.x", {"user", "username", "user_1", "USER.x", "us%", "us%.a", "usXr.x"}},
      {"us%", {"user", "user.x", "user.x.y", "username", "user_1", "USER.x", "usXr.x"}},
      {"us_r", keys},
      {"USER", {"user", "user.x", "user.x.y", "username", "user_1", "us%", "us%.a", "usXr.x"}},
      {"use", keys},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::filesystem::remove(databaseFile());
    std::vector<TAGKeyValue> entries;
    for (const std::string& key : keys) entries.emplace_back(key, kw::Value(1));
    save(entries, 60000);
    store_->clearKeysWithPrefix(c.prefix);
    EXPECT_EQ(loadedKeys(), c.left);
  }
}

TEST_F(TAGDataLayerStoreTest, ARowThatCannotBeDecodedIsSkippedAndDeleted) {
  save({{"before", kw::Value(1)}}, 60000);
  {
    auto db = kw::SQLiteDatabase::open(databaseFile());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db.value()
                    .execute("INSERT INTO datalayer (key, value, expires) VALUES "
                             "('bad', X'62706C6973743030FF', 9000000000000), "
                             "('empty', X'', 9000000000000)")
                    .ok());
  }
  save({{"after", kw::Value(2)}}, 60000);
  EXPECT_EQ(load(), (std::vector<TAGKeyValue>{{"before", 1}, {"after", 2}}));
  EXPECT_TRUE(logger_->contains("W Deleting 2 stored entries that cannot be decoded."));
  std::vector<std::string> left;
  for (const Row& row : rows()) left.push_back(row.key);
  EXPECT_EQ(left, (std::vector<std::string>{"before", "after"}));
}

// Where no database can be written, saves are lost and loads are empty; nothing throws.
TEST_F(TAGDataLayerStoreTest, AnUnwritableLibraryLosesSavesAndLoadsNothing) {
  struct Damage {
    const char* name;
    void (*apply)(const std::filesystem::path& library, const std::filesystem::path& file);
    const char* logged;  // the start of the error logged, or ""
  } damages[] = {
      {"the Library is a file",
       [](const std::filesystem::path& library, const std::filesystem::path&) {
         std::filesystem::remove_all(library);
         std::ofstream(library) << "not a folder";
       },
       ""},
      {"the database is a folder",
       [](const std::filesystem::path&, const std::filesystem::path& file) {
         std::filesystem::create_directories(file);
       },
       "E Unable to open DUZ database"},
      {"the database is not a database",
       [](const std::filesystem::path&, const std::filesystem::path& file) {
         std::ofstream(file) << std::string(4096, 'x');
       },
       "E Error initializing DUZ database: "},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    logger_ = tagtest::RecordingLogger::install();
    const std::filesystem::path library = hostPath(kw::libraryDirectory());
    std::filesystem::remove_all(library);
    std::filesystem::create_directories(library);
    damage.apply(library, databaseFile());
    EXPECT_NO_THROW(save({{"lost", kw::Value(1)}}, 60000));
    EXPECT_TRUE(load().empty());
    EXPECT_NO_THROW(store_->clearKeysWithPrefix("lost"));
    drain();
    if (*damage.logged) {
      bool found = false;
      for (const std::string& message : logger_->messages()) {
        found = found || message.starts_with(damage.logged);
      }
      EXPECT_TRUE(found) << damage.logged;
    }
  }
}

TEST_F(TAGDataLayerStoreTest, AValueTooDeepToArchiveRaisesBeforeAnythingIsQueued) {
  kw::Value deep = kw::Value(1);
  for (int i = 0; i < 600; ++i) deep = kw::Value(kw::Array{deep});
  try {
    store_->saveKeyValues({{"fine", kw::Value(1)}, {"deep", deep}}, 60000);
    FAIL() << "no exception";
  } catch (const kw::Exception& exception) {
    EXPECT_EQ(exception.name(), "NSInvalidArgumentException");
  }
  EXPECT_TRUE(load().empty());
}

// The data layer over the store: a lifetime push is saved flattened, a new data layer replays
// it, and a clear reaches the file.
TEST_F(TAGDataLayerStoreTest, ADataLayerSavesAndReplaysThroughTheStore) {
  {
    auto dataLayer = TAGDataLayer::initWithPersistentStore(store_);
    dataLayer->push(tagtest::map(
        R"({"duz": {"lifetime": "2h"}, "user": {"id": "7", "tier": "gold"}, "n": 1})"));
    dataLayer->push(tagtest::map(R"({"unsaved": 1})"));
    drain();
  }
  EXPECT_EQ(rows(), (std::vector<Row>{{"n", kNowMillis + 7200000},
                                      {"user.id", kNowMillis + 7200000},
                                      {"user.tier", kNowMillis + 7200000}}));

  store_ = TAGDataLayerPersistentStoreImpl::init();  // as at the next start
  auto dataLayer = TAGDataLayer::initWithPersistentStore(store_);
  dataLayer->push(tagtest::map(R"({"first": 1})"));  // waits for the replay
  EXPECT_EQ(dataLayer->get("user"), json(R"({"id": "7", "tier": "gold"})"));
  EXPECT_FALSE(dataLayer->get("unsaved").has_value());
  EXPECT_FALSE(dataLayer->get("duz").has_value());

  dataLayer->clearPersistentKeysWithPrefix("user");
  drain();
  EXPECT_EQ(loadedKeys(), std::vector<std::string>{"n"});

  clock_.advanceSeconds(7200);
  EXPECT_TRUE(load().empty());
}

// Pushes nested 10 to 100,000 levels deep in every shape, with and without a lifetime: one
// nested deeper than 100 levels is refused with one line and leaves the model and the file
// alone; the others are read back, and those with a lifetime again after a relaunch, which
// accepts every entry the push saved.
TEST_F(TAGDataLayerStoreTest, DeepPushesAreRefusedAndWhatIsAcceptedSurvivesARelaunch) {
  // A push whose top key `key` and value nest `levels` deep in all, what the key reads right
  // after the push and after a relaunch.
  struct Shape {
    const char* name;
    std::function<kw::Dictionary(const std::string& key, size_t levels)> push;
    std::function<kw::Value(size_t levels)> read;
    std::function<kw::Value(size_t levels)> readAfterRelaunch;
  };
  auto one = [](std::string key, kw::Value value) {
    kw::Dictionary update;
    update.emplace(std::move(key), std::move(value));
    return update;
  };
  auto dottedInside = [](size_t levels) {
    kw::Dictionary inner;
    inner.emplace(tagtest::dottedKey(levels - 1), kw::Value(1));
    return kw::Value(std::move(inner));
  };
  auto maps = [](size_t levels) { return tagtest::nestedMaps(levels - 1); };
  auto lists = [](size_t levels) { return tagtest::nestedLists(levels - 1); };
  const Shape shapes[] = {
      {"maps", [&](const std::string& key, size_t levels) { return one(key, maps(levels)); }, maps,
       maps},
      {"lists", [&](const std::string& key, size_t levels) { return one(key, lists(levels)); },
       lists, lists},
      {"a dotted key",
       [&](const std::string& key, size_t levels) {
         return one(key + "." + tagtest::dottedKey(levels - 1), kw::Value(1));
       },
       maps, maps},
      // Saved as one dotted key, which the relaunch expands into maps.
      {"dotted keys inside",
       [&](const std::string& key, size_t levels) { return one(key, dottedInside(levels)); },
       dottedInside, maps},
  };
  int index = 0;
  for (size_t levels : {10, 100, 101, 1000, 100000}) {
    for (const Shape& shape : shapes) {
      for (bool lifetime : {false, true}) {
        SCOPED_TRACE(std::to_string(levels) + " levels, " + shape.name +
                     (lifetime ? ", with a lifetime" : ""));
        const bool accepted = levels <= 100;
        const std::string key = "case" + std::to_string(index++);
        kw::Dictionary update = shape.push(key, levels);
        const std::string entryKey = update.begin()->first;
        if (lifetime) update.emplace("duz", kw::dict({{"lifetime", "1h"}}));
        auto logger = tagtest::RecordingLogger::install();
        {
          auto dataLayer = TAGDataLayer::initWithPersistentStore(store_);
          dataLayer->push(update);
          if (accepted) {
            EXPECT_EQ(dataLayer->get(key), shape.read(levels));
          } else {
            EXPECT_FALSE(dataLayer->get(key).has_value());
          }
          drain();
        }
        tagtest::dismantle(std::move(update));

        store_ = TAGDataLayerPersistentStoreImpl::init();  // as at the next start
        auto relaunched = TAGDataLayer::initWithPersistentStore(store_);
        relaunched->push({});  // waits for the replay
        if (accepted && lifetime) {
          EXPECT_EQ(relaunched->get(key), shape.readAfterRelaunch(levels));
        } else {
          EXPECT_FALSE(relaunched->get(key).has_value());
        }
        EXPECT_EQ(logger->messages(),
                  accepted ? std::vector<std::string>{}
                           : std::vector<std::string>{tagtest::nestingRefusal(entryKey)});
      }
    }
  }
}

// Below a list a value is kept as it was pushed, in the model and in its saved row alike: the
// dotted keys of its maps are never expanded, so each map there is one level, however many
// parts its keys have. Above the first list a dotted key inside the value counts a level per
// part, as the relaunch expands it.
TEST_F(TAGDataLayerStoreTest, DepthsBelowAListCountTheValueAsItIsKept) {
  const std::string parts98 = tagtest::dottedKey(98);
  const std::string parts99 = tagtest::dottedKey(99);
  // `count` maps, one inside another, each holding its inner one under `key`, around 1.
  auto mapsKeyedBy = [](const std::string& key, size_t count) {
    kw::Value value(1);
    for (size_t i = 0; i < count; ++i) {
      kw::Dictionary outer;
      outer.emplace(key, std::move(value));
      value = kw::Value(std::move(outer));
    }
    return value;
  };
  auto inList = [](kw::Value value) {
    kw::Array list;
    list.push_back(std::move(value));
    return kw::Value(std::move(list));
  };
  struct DepthCase {
    const char* what;
    kw::Value value;                         // pushed under a key of one part
    size_t levels;                           // that key's level included
    std::optional<kw::Value> afterRelaunch;  // when it reads otherwise than as pushed
  };
  const DepthCase cases[] = {
      {"a map keyed by 99 parts in a list", inList(mapsKeyedBy(parts99, 1)), 3, std::nullopt},
      {"98 maps keyed by 99 parts in a list", inList(mapsKeyedBy(parts99, 98)), 100, std::nullopt},
      {"99 maps keyed by 99 parts in a list", inList(mapsKeyedBy(parts99, 99)), 101, std::nullopt},
      {"lists and maps keyed by 99 parts in turn",
       inList(kw::dict({{parts99, inList(kw::dict({{parts99, inList(1)}}))}})), 6, std::nullopt},
      {"a list below a key of 98 parts", kw::dict({{parts98, inList(1)}}), 100,
       kw::Value(TAGDataLayer::expandKey(parts98, inList(1)))},
      {"a list below a key of 99 parts", kw::dict({{parts99, inList(1)}}), 101, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DepthCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const bool kept = c.levels <= TAGDataLayer::kMaxNesting;
    const std::string key = "l" + std::to_string(i);
    auto logger = tagtest::RecordingLogger::install();
    {
      auto dataLayer = TAGDataLayer::initWithPersistentStore(store_);
      dataLayer->push(kw::dict({{key, c.value}, {"duz", kw::dict({{"lifetime", "1h"}})}}));
      EXPECT_EQ(dataLayer->get(key), kept ? std::optional(c.value) : std::nullopt);
      drain();
    }

    store_ = TAGDataLayerPersistentStoreImpl::init();  // as at the next start
    auto relaunched = TAGDataLayer::initWithPersistentStore(store_);
    relaunched->push({});  // waits for the replay
    EXPECT_EQ(relaunched->get(key),
              kept ? std::optional(c.afterRelaunch.value_or(c.value)) : std::nullopt);
    EXPECT_EQ(logger->messages(), kept ? std::vector<std::string>{}
                                       : std::vector<std::string>{tagtest::nestingRefusal(key)});
  }
}

}  // namespace
