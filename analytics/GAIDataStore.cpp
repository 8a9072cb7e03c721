#include "analytics/GAIDataStore.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "analytics/GAI.h"
#include "analytics/GAIHitUtil.h"
#include "analytics/GAILog.h"
#include "analytics/GAIUtil.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Thread.h"

namespace {

constexpr double kStaleHitAge = 2592000.0;  // 30 days
constexpr const char* kGAIVersion = "3.10";
constexpr const char* kObjectNotFoundDomain = "NSCocoaErrorDomain";
constexpr int64_t kObjectNotFoundCode = 133000;

constexpr const char* kCurrentSchema =
    "CREATE TABLE IF NOT EXISTS GAIHit (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL, "
    "parameters BLOB);"
    "CREATE INDEX IF NOT EXISTS GAIHit_timestamp ON GAIHit(timestamp);";
constexpr const char* kOldSchema =
    "CREATE TABLE IF NOT EXISTS GAIProperty (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, string TEXT, number INTEGER, gaiVersion TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS GAIProperty_name ON GAIProperty(name);"
    "CREATE INDEX IF NOT EXISTS GAIProperty_gaiVersion ON GAIProperty(gaiVersion);"
    "CREATE TABLE IF NOT EXISTS GAIHit (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp REAL NOT NULL, parametersData BLOB NOT NULL, dispatchUrl TEXT NOT NULL, "
    "gaiVersion TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS GAIHit_timestamp ON GAIHit(timestamp);"
    "CREATE INDEX IF NOT EXISTS GAIHit_dispatchUrl ON GAIHit(dispatchUrl);"
    "CREATE INDEX IF NOT EXISTS GAIHit_gaiVersion ON GAIHit(gaiVersion);";

void logDatastore(GAILogLevel level, const char* method, const std::string& message) {
  GAILogWithPrefix(level, method, __FILE__, __LINE__, message);
}

kw::Error sqliteError(sqlite3* db, int code) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return kw::Error::make(kGAISQLiteErrorDomain, code, message ? message : "SQLite error");
}

double now() {
  return kw::Clock::current().wallNow().secondsSince1970;
}

// One prepared statement, finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    status_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return status_ == SQLITE_OK; }
  int status() const { return status_; }
  sqlite3_stmt* get() const { return stmt_; }
  void bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
  void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int index, const kw::Data& value) {
    sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void bindNull(int index) { sqlite3_bind_null(stmt_, index); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(stmt_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
  }
  kw::Data blob(int column) const {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    return bytes ? kw::Data(bytes, bytes + sqlite3_column_bytes(stmt_, column)) : kw::Data();
  }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int status_ = SQLITE_OK;
};

}  // namespace

// One store file and its open transaction (its unsaved changes).
struct StoreContext {
  enum class Model { Current, Old };

  StoreContext(sqlite3* db, Model model, std::string fileName)
      : db(db), model(model), fileName(std::move(fileName)) {}
  ~StoreContext() { sqlite3_close_v2(db); }  // an open transaction rolls back
  StoreContext(const StoreContext&) = delete;
  StoreContext& operator=(const StoreContext&) = delete;

  sqlite3* const db;
  const Model model;
  const std::string fileName;
  bool hasChanges = false;

  std::string objectIdPrefix() const { return "x-coredata://" + fileName + "/GAIHit/p"; }
  kw::Value objectId(int64_t row) const { return objectIdPrefix() + std::to_string(row); }
  std::optional<int64_t> rowForObjectId(const kw::Value& id) const {
    const std::string* text = id.asString();
    const std::string prefix = objectIdPrefix();
    if (!text || !text->starts_with(prefix) || text->size() == prefix.size()) return std::nullopt;
    int64_t row = 0;
    for (char c : text->substr(prefix.size())) {
      if (c < '0' || c > '9' || row > (INT64_MAX - 9) / 10) return std::nullopt;
      row = row * 10 + (c - '0');
    }
    return row;
  }

  bool exec(const char* sql, std::optional<kw::Error>& error) {
    const int status = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (status != SQLITE_OK) {
      error = sqliteError(db, status);
      return false;
    }
    return true;
  }
  // Opens the transaction that holds this context's changes.
  bool beginChanges(std::optional<kw::Error>& error) {
    if (hasChanges) return true;
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    hasChanges = true;
    return true;
  }
  bool commit(std::optional<kw::Error>& error) {
    if (!hasChanges) return true;
    const bool ok = exec("COMMIT", error);
    // A failed commit that SQLite rolled back has no changes left; a busy one keeps them for
    // the next save.
    if (ok || sqlite3_get_autocommit(db)) hasChanges = false;
    return ok;
  }
};

struct GAIDataStore::Core {
  std::unique_ptr<StoreContext> context;     // current store
  std::unique_ptr<StoreContext> oldContext;  // old store
  StoreContext* currentContext = nullptr;    // read and deleted from
  std::atomic<bool> setUp{false};
  bool setUpTried = false;  // analytics thread only; a store that failed is not tried again
  std::atomic<bool> readingOld{false};
  std::atomic<uint64_t> maxHitCount{2000};

  mutable std::mutex cacheMutex;
  std::string clientId;
  std::optional<std::string> hashedIdfa;
  int64_t idfaChangeCount = 0;
  double lastChangeTimeStamp = 0;

  using Block = std::function<void(Core&, std::optional<kw::Error>&)>;

  // The thread funnel: runs `block` on the analytics thread (waiting for it from elsewhere),
  // turns exceptions into store errors, and hands the error to the caller or the log.
  // Returns false when the block did not run (set-up not done) or failed.
  bool perform(const Block& block, kw::Error* errorOut) {
    std::optional<kw::Error> error;
    bool ran = false;
    auto body = [&] {
      if (!setUpTried) setUpCoreData();
      if (!currentContext) return;
      ran = true;
      try {
        block(*this, error);
      } catch (const kw::Exception& exception) {
        error = exceptionError(GAIUtil::descriptionFromException(&exception).value_or(""));
      } catch (const std::exception& exception) {
        error = exceptionError(exception.what());
      }
    };
    kw::RunLoop& loop = GAIDataStore::thread().runLoop();
    if (loop.isCurrent()) {
      body();
    } else {
      loop.performAndWait(body);
    }
    if (error) {
      if (errorOut) {
        *errorOut = *error;
      } else {
        logDatastore(kGAILogLevelError, "-[GAIDataStore performBlockAndWait:withError:]",
                     "Datastore error: " + error->description());
      }
    }
    return ran && !error;
  }

  static kw::Error exceptionError(const std::string& description) {
    kw::Error error{kGAISQLiteErrorDomain, -1, {}};
    error.userInfo["exception"] = description;
    return error;
  }

  // --- set-up -------------------------------------------------------------------------------

  static void removeStoreFiles(const std::string& devicePath) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      kw::FileManager::removeItem(devicePath + suffix).ignore();
    }
  }

  // Opens a store file and makes its tables. Only a file SQLite calls damaged (not a database,
  // or corrupt) is removed and made afresh: the client identifier lives in these files, so
  // any other failure leaves the file alone.
  static std::unique_ptr<StoreContext> openContext(StoreContext::Model model,
                                                   const std::string& fileName) {
    const std::string devicePath = GAIDataStore::databaseFullPath(fileName);
    const std::string url = GAIDataStore::databaseFullURL(fileName);
    for (int attempt = 0; attempt < 2; ++attempt) {
      kw::Error error;
      int status = SQLITE_OK;
      if (auto opened = tryOpen(model, fileName, devicePath, error, status)) return opened;
      const bool damaged = status == SQLITE_NOTADB || status == SQLITE_CORRUPT;
      if (attempt == 0 && damaged) {
        removeStoreFiles(devicePath);
        logDatastore(kGAILogLevelWarning, "-[GAIDataStore coordinatorWithModel:URL:]",
                     "Corrupted database with URL " + url + ": " + error.description());
        continue;
      }
      logDatastore(kGAILogLevelError, "-[GAIDataStore coordinatorWithModel:URL:]",
                   "Error creating database with URL " + url + ": " + error.description());
      return nullptr;
    }
    return nullptr;
  }

  static std::unique_ptr<StoreContext> tryOpen(StoreContext::Model model,
                                               const std::string& fileName,
                                               const std::string& devicePath, kw::Error& error,
                                               int& status) {
    kw::FileManager::createDirectory(kw::libraryDirectory()).ignore();
    auto host = kw::DeviceRoot::hostPath(devicePath);
    if (!host.ok()) {
      error = host.error();
      status = SQLITE_CANTOPEN;
      return nullptr;
    }
    sqlite3* db = nullptr;
    status = sqlite3_open_v2(host.value().c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    auto context = std::make_unique<StoreContext>(db, model, fileName);
    if (status != SQLITE_OK) {
      error = sqliteError(db, status);
      return nullptr;
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, 5000);
    std::optional<kw::Error> failure;
    if (!context->exec(model == StoreContext::Model::Current ? kCurrentSchema : kOldSchema,
                       failure) ||
        !quickCheck(*context, failure)) {
      error = *failure;
      status = static_cast<int>(failure->code);
      return nullptr;
    }
    return context;
  }

  // A file whose pages are damaged opens and even reads its schema; the check finds it.
  static bool quickCheck(StoreContext& context, std::optional<kw::Error>& error) {
    Statement check(context.db, "PRAGMA quick_check");
    if (!check.ok()) {
      error = sqliteError(context.db, check.status());
      return false;
    }
    const int status = check.step();
    if (status != SQLITE_ROW) {
      error = sqliteError(context.db, status);
      return false;
    }
    if (check.text(0) != "ok") {
      error = kw::Error::make(kGAISQLiteErrorDomain, SQLITE_CORRUPT, check.text(0));
      return false;
    }
    return true;
  }

  void setUpCoreData() {
    if (setUpTried) return;
    setUpTried = true;
    oldContext = openContext(StoreContext::Model::Old, kGAIDataStoreOldFileName);
    context = openContext(StoreContext::Model::Current, kGAIDataStoreFileName);
    if (!oldContext || !context) {
      logDatastore(kGAILogLevelError, "-[GAIDataStore setUpCoreData]",
                   "Can not setup Core Data stack");
      oldContext.reset();
      context.reset();
      return;
    }
    currentContext = context.get();
    std::optional<kw::Error> error;
    if (countHits(*oldContext, error) > 0) {
      currentContext = oldContext.get();
      readingOld.store(true);
      removeStaleHits(*oldContext);
    }
    loadStoredValues();
    setUp.store(true);
  }

  void removeStaleHits(StoreContext& old) {
    std::optional<kw::Error> error;
    if (old.beginChanges(error)) {
      Statement remove(old.db, "DELETE FROM GAIHit WHERE timestamp <= ?");
      remove.bind(1, now() - kStaleHitAge);
      const int status = remove.step();
      if (status != SQLITE_DONE) error = sqliteError(old.db, status);
    }
    if (!error) saveAll(error);
    if (error) {
      logDatastore(kGAILogLevelError, "-[GAIDataStore context:removeStaleHits:]",
                   "Datastore error: " + error->description());
    }
  }

  void loadStoredValues() {
    std::optional<std::string> storedClientId = propertyString("ClientId");
    std::optional<std::string> idfa = propertyString("idfa");
    const int64_t changes = propertyNumber("numChanges").value_or(0);
    const int64_t changeTime = propertyNumber("changeTS").value_or(0);
    if (!storedClientId) {
      storedClientId = GAIHitUtil::generateClientId();
      std::optional<kw::Error> error;
      setProperty("ClientId", storedClientId, std::nullopt, error);
    }
    std::lock_guard lock(cacheMutex);
    clientId = *storedClientId;
    hashedIdfa = std::move(idfa);
    idfaChangeCount = changes;
    lastChangeTimeStamp = static_cast<double>(changeTime);
  }

  // --- stored values ------------------------------------------------------------------------

  std::optional<std::string> propertyString(const char* name) {
    Statement read(oldContext->db, "SELECT string FROM GAIProperty WHERE name = ? LIMIT 1");
    read.bind(1, std::string(name));
    if (read.step() != SQLITE_ROW || read.isNull(0)) return std::nullopt;
    return read.text(0);
  }

  std::optional<int64_t> propertyNumber(const char* name) {
    Statement read(oldContext->db, "SELECT number FROM GAIProperty WHERE name = ? LIMIT 1");
    read.bind(1, std::string(name));
    if (read.step() != SQLITE_ROW || read.isNull(0)) return std::nullopt;
    return sqlite3_column_int64(read.get(), 0);
  }

  void setProperty(const char* name, const std::optional<std::string>& text,
                   std::optional<int64_t> number, std::optional<kw::Error>& error) {
    StoreContext& old = *oldContext;
    if (!old.beginChanges(error)) return;
    Statement find(old.db, "SELECT id FROM GAIProperty WHERE name = ? LIMIT 1");
    find.bind(1, std::string(name));
    if (find.step() != SQLITE_ROW) {
      Statement insert(old.db, "INSERT INTO GAIProperty (name, gaiVersion) VALUES (?, ?)");
      insert.bind(1, std::string(name));
      insert.bind(2, std::string(kGAIVersion));
      if (const int status = insert.step(); status != SQLITE_DONE) {
        error = sqliteError(old.db, status);
        return;
      }
    }
    Statement update(old.db, number ? "UPDATE GAIProperty SET number = ? WHERE name = ?"
                                    : "UPDATE GAIProperty SET string = ? WHERE name = ?");
    if (number) {
      update.bind(1, *number);
    } else if (text) {
      update.bind(1, *text);
    } else {
      update.bindNull(1);
    }
    update.bind(2, std::string(name));
    if (const int status = update.step(); status != SQLITE_DONE) {
      error = sqliteError(old.db, status);
      return;
    }
    old.commit(error);
  }

  // --- hits ---------------------------------------------------------------------------------

  int64_t countHits(StoreContext& store, std::optional<kw::Error>& error) {
    Statement count(store.db, "SELECT COUNT(*) FROM GAIHit");
    const int status = count.step();
    if (status != SQLITE_ROW) {
      error = sqliteError(store.db, status);
      return -1;
    }
    return sqlite3_column_int64(count.get(), 0);
  }

  int64_t totalHits(std::optional<kw::Error>& error) {
    int64_t total = countHits(*context, error);
    if (!error && currentContext != context.get()) total += countHits(*currentContext, error);
    return error ? -1 : total;
  }

  void insertHit(const kw::Dictionary& record, std::optional<kw::Error>& error) {
    const kw::Value hit(record);
    const kw::Date* stamp = hit["timestamp"].asDate();
    const double when = stamp ? stamp->secondsSince1970 : now();
    std::optional<std::string> parameters;
    if (!hit["parameters"].isNull()) {
      auto json = kw::writeJson(hit["parameters"]);
      if (!json.ok()) {
        error = json.error();
        return;
      }
      parameters = json.value();
    }
    if (!context->beginChanges(error)) return;
    Statement insert(context->db, "INSERT INTO GAIHit (timestamp, parameters) VALUES (?, ?)");
    insert.bind(1, when);
    if (parameters) {
      insert.bindBlob(2, kw::Data(parameters->begin(), parameters->end()));
    } else {
      insert.bindNull(2);
    }
    if (const int status = insert.step(); status != SQLITE_DONE) {
      error = sqliteError(context->db, status);
    }
  }

  std::vector<kw::Dictionary> fetchHits(StoreContext& store, uint64_t limit,
                                        std::optional<kw::Error>& error) {
    const bool old = store.model == StoreContext::Model::Old;
    Statement select(store.db,
                     old ? "SELECT id, timestamp, parametersData, dispatchUrl, gaiVersion FROM "
                           "GAIHit ORDER BY timestamp, id LIMIT ?"
                         : "SELECT id, timestamp, parameters FROM GAIHit ORDER BY timestamp, id "
                           "LIMIT ?");
    select.bind(1, limit == 0 || limit > INT64_MAX ? int64_t{-1} : static_cast<int64_t>(limit));
    std::vector<kw::Dictionary> hits;
    int status = SQLITE_OK;
    while ((status = select.step()) == SQLITE_ROW) {
      hits.push_back(old ? oldHitDescription(store, select) : hitDescription(store, select));
    }
    if (status != SQLITE_DONE) error = sqliteError(store.db, status);
    return hits;
  }

  static kw::Dictionary hitDescription(const StoreContext& store, const Statement& row) {
    kw::Dictionary hit;
    hit["objectID"] = store.objectId(sqlite3_column_int64(row.get(), 0));
    if (!row.isNull(1)) hit["timestamp"] = kw::Date{sqlite3_column_double(row.get(), 1)};
    if (!row.isNull(2)) {
      const kw::Data bytes = row.blob(2);
      auto parsed = kw::parseJson(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // A record whose parameters cannot be read still carries its identifier, so it can be
      // sent as what it holds (nothing) and deleted instead of blocking the queue.
      hit["parameters"] = parsed.ok() && parsed.value().isDictionary()
                              ? parsed.value()
                              : kw::Value(kw::Dictionary{});
    }
    return hit;
  }

  // An old-format hit: its archived parameters with "&"-prefixed keys, "useSecure" "0" for
  // "http:" URLs and the version that stored it.
  static kw::Dictionary oldHitDescription(const StoreContext& store, const Statement& row) {
    kw::Dictionary hit;
    hit["objectID"] = store.objectId(sqlite3_column_int64(row.get(), 0));
    hit["timestamp"] = kw::Date{sqlite3_column_double(row.get(), 1)};
    const kw::Data archive = row.blob(2);
    hit["parametersData"] = archive;
    const std::string dispatchUrl = row.text(3);
    hit["dispatchUrl"] = dispatchUrl;
    kw::Dictionary parameters;
    if (auto unpacked = kw::readPropertyList(archive); unpacked.ok()) {
      if (const kw::Dictionary* stored = unpacked.value().asDictionary()) {
        for (const auto& [key, value] : *stored) parameters["&" + key] = value;
      }
    }
    if (dispatchUrl.starts_with("http:")) parameters["useSecure"] = "0";
    parameters["gaiVersion"] = row.text(4);
    hit["parameters"] = std::move(parameters);
    return hit;
  }

  bool deleteIds(StoreContext& store, const std::vector<kw::Value>& ids,
                 std::optional<kw::Error>& error) {
    if (ids.empty()) return true;
    if (!store.beginChanges(error)) return false;
    Statement remove(store.db, "DELETE FROM GAIHit WHERE id = ?");
    for (const kw::Value& id : ids) {
      const std::optional<int64_t> row = store.rowForObjectId(id);
      bool found = false;
      if (row) {
        sqlite3_reset(remove.get());
        remove.bind(1, *row);
        const int status = remove.step();
        if (status != SQLITE_DONE) {
          error = sqliteError(store.db, status);
          continue;
        }
        found = sqlite3_changes(store.db) > 0;
      }
      if (!found) {
        error = kw::Error::make(kObjectNotFoundDomain, kObjectNotFoundCode,
                                "The object " + id.description() + " could not be found.");
      }
    }
    return !error;
  }

  bool deleteEveryHit(StoreContext& store, std::optional<kw::Error>& error) {
    if (!store.beginChanges(error)) return false;
    return store.exec("DELETE FROM GAIHit", error);
  }

  void deleteExcessHits(std::optional<kw::Error>& error) {
    const uint64_t limit = maxHitCount.load();
    if (limit == 0) return;
    const int64_t count = totalHits(error);
    if (error || count <= static_cast<int64_t>(limit)) return;
    logDatastore(kGAILogLevelVerbose, "-[GAIDataStore deleteExcessHits:]", "Deleting excess hits.");
    const auto excess = fetchHits(*currentContext, static_cast<uint64_t>(count) - limit, error);
    if (error) return;
    std::vector<kw::Value> ids;
    for (const auto& hit : excess) ids.push_back(hit.at("objectID"));
    deleteIds(*currentContext, ids, error);
  }

  void saveAll(std::optional<kw::Error>& error) {
    if (!context->hasChanges && !oldContext->hasChanges) return;
    deleteExcessHits(error);
    context->commit(error);
    oldContext->commit(error);
    if (currentContext != context.get()) {
      std::optional<kw::Error> countError;
      if (countHits(*oldContext, countError) == 0) {
        currentContext = context.get();
        readingOld.store(false);
      }
    }
  }
};

std::shared_ptr<GAIDataStore> GAIDataStore::dataStore() {
  return std::make_shared<GAIDataStore>();
}

std::string GAIDataStore::databaseFullPath(std::string_view fileName) {
  return kw::libraryDirectory() + "/" + std::string(fileName);
}

std::string GAIDataStore::databaseFullURL(std::string_view fileName) {
  return "file://" + databaseFullPath(fileName);
}

kw::Thread& GAIDataStore::thread() {
  return GAI::thread();
}

GAIDataStore::GAIDataStore() : core_(std::make_shared<Core>()) {
  std::weak_ptr<Core> weak = core_;
  for (const char* name :
       {"UIApplicationWillResignActiveNotification", "UIApplicationWillTerminateNotification"}) {
    kw::NotificationCenter::defaultCenter().addObserver(
        this, std::string(name), nullptr, [weak](const kw::Notification&) {
          if (auto core = weak.lock()) {
            core->perform([](Core& c, auto& error) { c.saveAll(error); }, nullptr);
          }
        });
  }
}

GAIDataStore::~GAIDataStore() {
  kw::NotificationCenter::defaultCenter().removeObserver(this);
  // The store files close on the analytics thread once queued work is done with them.
  thread().runLoop().perform([core = std::move(core_)]() mutable { core.reset(); });
}

void GAIDataStore::addHit(const kw::Dictionary& hit) {
  core_->perform([&hit](Core& core, auto& error) { core.insertHit(hit, error); }, nullptr);
}

std::optional<std::vector<kw::Dictionary>> GAIDataStore::fetchHitsWithLimit(uint64_t limit,
                                                                            kw::Error* error) {
  std::vector<kw::Dictionary> hits;
  const bool ok = core_->perform(
      [&](Core& core, auto& failure) {
        hits = core.fetchHits(*core.currentContext, limit, failure);
      },
      error);
  if (!ok) return std::nullopt;
  return hits;
}

bool GAIDataStore::deleteHitsWithIds(const std::vector<kw::Value>& ids, kw::Error* error) {
  return core_->perform(
      [&](Core& core, auto& failure) { core.deleteIds(*core.currentContext, ids, failure); },
      error);
}

bool GAIDataStore::deleteAllHits(kw::Error* error) {
  return core_->perform(
      [](Core& core, auto& failure) {
        if (core.deleteEveryHit(*core.oldContext, failure)) {
          core.deleteEveryHit(*core.context, failure);
        }
      },
      error);
}

int64_t GAIDataStore::hitCount(kw::Error* error) {
  int64_t count = -1;
  const bool ok =
      core_->perform([&](Core& core, auto& failure) { count = core.totalHits(failure); }, error);
  return ok ? count : -1;
}

bool GAIDataStore::save(kw::Error* error) {
  return core_->perform([](Core& core, auto& failure) { core.saveAll(failure); }, error);
}

uint64_t GAIDataStore::maxHitCount() const {
  return core_->maxHitCount.load();
}

void GAIDataStore::setMaxHitCount(uint64_t count) {
  core_->maxHitCount.store(count);
}

std::string GAIDataStore::clientId() const {
  {
    std::lock_guard lock(core_->cacheMutex);
    if (!core_->clientId.empty()) return core_->clientId;
  }
  core_->perform([](Core&, auto&) {}, nullptr);
  std::lock_guard lock(core_->cacheMutex);
  return core_->clientId;
}

void GAIDataStore::setClientId(std::string clientId) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->clientId = clientId;
  }
  core_->perform(
      [&](Core& core, auto& error) { core.setProperty("ClientId", clientId, std::nullopt, error); },
      nullptr);
}

std::optional<std::string> GAIDataStore::hashedIdfa() const {
  core_->perform([](Core&, auto&) {}, nullptr);
  std::lock_guard lock(core_->cacheMutex);
  return core_->hashedIdfa;
}

void GAIDataStore::setHashedIdfa(std::optional<std::string> hashedIdfa) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->hashedIdfa = hashedIdfa;
  }
  core_->perform(
      [&](Core& core, auto& error) { core.setProperty("idfa", hashedIdfa, std::nullopt, error); },
      nullptr);
}

int64_t GAIDataStore::idfaChangeCount() const {
  core_->perform([](Core&, auto&) {}, nullptr);
  std::lock_guard lock(core_->cacheMutex);
  return core_->idfaChangeCount;
}

void GAIDataStore::setIdfaChangeCount(int64_t count) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->idfaChangeCount = count;
  }
  core_->perform(
      [&](Core& core, auto& error) { core.setProperty("numChanges", std::nullopt, count, error); },
      nullptr);
}

double GAIDataStore::lastChangeTimeStamp() const {
  core_->perform([](Core&, auto&) {}, nullptr);
  std::lock_guard lock(core_->cacheMutex);
  return core_->lastChangeTimeStamp;
}

void GAIDataStore::setLastChangeTimeStamp(double seconds) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->lastChangeTimeStamp = seconds;
  }
  const auto stored = static_cast<int64_t>(seconds);
  core_->perform(
      [&](Core& core, auto& error) { core.setProperty("changeTS", std::nullopt, stored, error); },
      nullptr);
}

void GAIDataStore::onExit() {
  save(nullptr);
}

bool GAIDataStore::isSetUp() const {
  return core_->setUp.load();
}

bool GAIDataStore::readsOldStore() const {
  return core_->readingOld.load();
}
