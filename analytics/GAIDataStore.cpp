/*
 * Keeps waiting hits and four tracker values in two SQLite files, and every operation is funneled
 * through Core::perform onto the analytics thread. The first operation opens both files, repairing
 * a damaged one. While the old store still has hits, it is the one read and deleted from. Each
 * StoreContext gathers writes in one immediate transaction; saveAll trims to maxHitCount, commits
 * both files and moves reading to the current store once the old one is empty. The property values
 * are cached in Core under cacheMutex, so setters answer at once and getters read the cache after
 * earlier work has run.
 */
#include "analytics/GAIDataStore.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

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
#include "platform/sqlite/SQLiteDatabase.h"

namespace {

using kw::SQLiteStatement;
using Step = SQLiteStatement::Step;

// Hits in the old store stamped this many seconds before now, or earlier, are deleted at set-up.
constexpr double kStaleHitAge = 2592000.0;  // 30 days
// Written into the gaiVersion column of each property row this code inserts.
constexpr const char* kGAIVersion = "3.10";
constexpr const char* kObjectNotFoundDomain = "NSCocoaErrorDomain";
// Domain and code of the error deleteIds reports for an identifier that names no row.
constexpr int64_t kObjectNotFoundCode = 133000;

// The parameters column holds the hit's parameters as JSON text in a blob; the timestamp index
// serves the oldest-first reads.
constexpr const char* kCurrentSchema =
    "CREATE TABLE IF NOT EXISTS GAIHit (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL, "
    "parameters BLOB);"
    "CREATE INDEX IF NOT EXISTS GAIHit_timestamp ON GAIHit(timestamp);";
// IF NOT EXISTS lets either schema run on every open without touching existing tables or rows.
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

// Damage and lock checks compare against kw::kSQLiteErrorDomain, while callers see
// kGAISQLiteErrorDomain; the assert keeps the two names equal.
static_assert(std::string_view(kGAISQLiteErrorDomain) == kw::kSQLiteErrorDomain);

// __FILE__ and __LINE__ here name this helper, not its caller; only `method` tells call sites
// apart.
void logDatastore(GAILogLevel level, const char* method, const std::string& message) {
  GAILogWithPrefix(level, method, __FILE__, __LINE__, message);
}

// Wall-clock seconds since 1970, the unit of the timestamp columns.
double now() {
  return kw::Clock::current().wallNow().secondsSince1970;
}

// The first row of a statement: true when there is one, false when there is none.
kw::Result<bool> stepToRow(SQLiteStatement& statement) {
  // Any step result other than Row reads as no row; errors pass up unchanged.
  kw::Result<Step> step = statement.step();
  KW_RETURN_IF_ERROR(step);
  return step.value() == Step::Row;
}

}  // namespace

// One store file and its open transaction (its unsaved changes).
struct StoreContext {
  // Chooses both the schema executed at open and the column layout fetchHits reads.
  enum class Model { Current, Old };

  StoreContext(kw::SQLiteDatabase db, Model model, std::string fileName)
      : db(std::move(db)), model(model), fileName(std::move(fileName)) {}
  StoreContext(const StoreContext&) = delete;
  StoreContext& operator=(const StoreContext&) = delete;

  kw::SQLiteDatabase db;  // closing it rolls an open transaction back
  const Model model;
  const std::string fileName;
  // True while a transaction started by beginChanges is open; commit clears it unless the commit
  // failed and SQLite still holds the transaction.
  bool hasChanges = false;

  // Because fileName is part of the prefix, an identifier made by one store is never accepted by
  // the other.
  std::string objectIdPrefix() const { return "x-coredata://" + fileName + "/GAIHit/p"; }
  kw::Value objectId(int64_t row) const { return objectIdPrefix() + std::to_string(row); }
  // Parses the digits after the prefix, e.g. prefix + "42" gives row 42. Nullopt for a non-string,
  // another prefix, no digits, any non-digit, or a number so large that one more digit could
  // overflow int64.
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

  // Opens the transaction that holds this context's changes.
  kw::Status beginChanges() {
    // Already inside the transaction: further changes join it.
    if (hasChanges) return kw::Status();
    // Immediate takes SQLite's write lock when the transaction begins rather than at its first
    // write.
    KW_RETURN_IF_ERROR(db.begin(kw::SQLiteDatabase::TransactionKind::Immediate));
    hasChanges = true;
    return kw::Status();
  }
  kw::Status commit() {
    if (!hasChanges) return kw::Status();
    kw::Status committed = db.commit();
    // A failed commit that SQLite rolled back has no changes left; a busy one keeps them for
    // the next save.
    if (committed.ok() || !db.inTransaction()) hasChanges = false;
    return committed;
  }
};

// Shared through shared_ptr so notification observers (holding a weak_ptr) and the destructor's
// queued reset can outlive the GAIDataStore object.
struct GAIDataStore::Core {
  explicit Core(kw::Thread& analyticsThread) : thread(analyticsThread) {}

  kw::Thread& thread;
  std::unique_ptr<StoreContext> context;     // current store
  std::unique_ptr<StoreContext> oldContext;  // old store
  // Null until set-up succeeds, and perform reads null as unavailable; afterwards it points at
  // oldContext while that store still has hits, otherwise at context.
  StoreContext* currentContext = nullptr;    // read and deleted from
  // Read from any thread by isSetUp; written only by set-up on the analytics thread.
  std::atomic<bool> setUp{false};
  bool setUpTried = false;  // analytics thread only; a store that failed is not tried again
  std::atomic<bool> readingOld{false};
  // Atomic so setMaxHitCount can change it from any thread while saveAll reads it on the analytics
  // thread; 0 means no limit.
  std::atomic<uint64_t> maxHitCount{2000};

  // Guards the four cached values below, which public getters and setters touch from any thread.
  mutable std::mutex cacheMutex;
  std::string clientId;
  std::optional<std::string> hashedIdfa;
  int64_t idfaChangeCount = 0;
  double lastChangeTimeStamp = 0;

  using Block = std::function<kw::Status(Core&)>;

  // The thread funnel: runs `block` on the analytics thread (waiting for it from elsewhere)
  // and turns exceptions into store errors. A store whose set-up failed runs nothing.
  kw::Status perform(const Block& block) {
    kw::Status outcome;
    // Stays false when set-up left no currentContext, which perform turns into the unavailable
    // error.
    bool ran = false;
    auto body = [&] {
      // Set-up runs lazily inside the first performed block, on the analytics thread; a failed
      // set-up whose setUpTried stayed false is tried again here.
      if (!setUpTried) setUpCoreData();
      if (!currentContext) return;
      ran = true;
      try {
        outcome = block(*this);
      } catch (const kw::Exception& exception) {
        // An exception with no description is recorded with an empty string.
        outcome = exceptionError(GAIUtil::descriptionFromException(&exception).value_or(""));
      } catch (const std::exception& exception) {
        outcome = exceptionError(exception.what());
      }
    };
    kw::RunLoop& loop = thread.runLoop();
    // A block performed from within another block runs at once instead of waiting on its own run
    // loop.
    if (loop.isCurrent()) {
      body();
    } else {
      // performAndWait returns only after body has run, so its by-reference captures of outcome,
      // ran and block stay valid.
      loop.performAndWait(body);
    }
    if (!ran) {
      return kw::Error::make(kGAIDataStoreErrorDomain, kGAIDataStoreUnavailable,
                             "The store's files could not be opened");
    }
    return outcome;
  }
  // For the store's own work, which no caller hears of.
  void performLogged(const Block& block) { GAIDataStoreLogFailure(perform(block)); }
  // Waits for earlier work on the analytics thread (set-up included).
  void waitForEarlierWork() {
    // The empty block only triggers set-up and queues behind earlier work; its unavailable result
    // is dropped.
    perform([](Core&) { return kw::Status(); }).ignore();
  }

  static kw::Error exceptionError(const std::string& description) {
    // Code -1 in the SQLite domain, with the exception's description under "exception".
    kw::Error error{kGAISQLiteErrorDomain, -1, {}};
    error.userInfo["exception"] = description;
    return error;
  }

  // --- set-up -------------------------------------------------------------------------------

  // Removes a store file and SQLite's side files; those that are not there are no failure.
  static kw::Status removeStoreFiles(const std::string& devicePath) {
    // The empty suffix removes the database file itself; the others are SQLite's rollback journal
    // and WAL side files.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      kw::Status removed = kw::FileManager::removeItem(devicePath + suffix);
      if (!removed.ok() && removed.error().code != kw::kFileNoSuchFileError) return removed;
    }
    return kw::Status();
  }

  // Opens a store file and makes its tables. Only a file SQLite calls damaged (not a database,
  // or corrupt) is removed and made afresh: the client identifier lives in these files, so
  // any other failure leaves the file alone. The failure is logged and returned.
  static kw::Result<std::unique_ptr<StoreContext>> openContext(StoreContext::Model model,
                                                               const std::string& fileName) {
    const std::string devicePath = GAIDataStore::databaseFullPath(fileName);
    const std::string url = GAIDataStore::databaseFullURL(fileName);
    // At most two opens: the second happens only after a damaged file was removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
      kw::Result<std::unique_ptr<StoreContext>> opened = tryOpen(model, fileName, devicePath);
      if (opened.ok()) return std::move(opened).value();
      const kw::Error& error = opened.error();
      // The codes are compared exactly, so an extended result code whose primary is NOTADB or
      // CORRUPT does not count as damage here.
      const bool damaged = error.domain == kw::kSQLiteErrorDomain &&
                           (error.code == SQLITE_NOTADB || error.code == SQLITE_CORRUPT);
      if (attempt == 0 && damaged) {
        kw::Status removed = removeStoreFiles(devicePath);
        logDatastore(kGAILogLevelWarning, "-[GAIDataStore coordinatorWithModel:URL:]",
                     "Corrupted database with URL " + url + ": " + error.description());
        // With the files gone, the next tryOpen creates a fresh file with the schema.
        if (removed.ok()) continue;
        // Opening again would only meet the same damaged file.
        logDatastore(
            kGAILogLevelError, "-[GAIDataStore coordinatorWithModel:URL:]",
            "Error creating database with URL " + url + ": " + removed.error().description());
        return removed.error();
      }
      logDatastore(kGAILogLevelError, "-[GAIDataStore coordinatorWithModel:URL:]",
                   "Error creating database with URL " + url + ": " + error.description());
      return error;
    }
    return kw::Error::make(kGAIDataStoreErrorDomain, kGAIDataStoreUnavailable,
                           "The store's files could not be opened");
  }

  // Opened, or only held locked by another connection for longer than the store waits.
  static bool openedOrLockedElsewhere(const kw::Result<std::unique_ptr<StoreContext>>& opened) {
    if (opened.ok()) return true;
    const kw::Error& error = opened.error();
    // The low byte of an extended SQLite result code is its primary code; for example,
    // SQLITE_BUSY_SNAPSHOT reduces to SQLITE_BUSY.
    const int primary = static_cast<int>(error.code & 0xff);
    return error.domain == kw::kSQLiteErrorDomain &&
           (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
  }

  static kw::Result<std::unique_ptr<StoreContext>> tryOpen(StoreContext::Model model,
                                                           const std::string& fileName,
                                                           const std::string& devicePath) {
    // The folder's own failure says more than SQLite's "unable to open database file".
    KW_RETURN_IF_ERROR(kw::FileManager::createDirectory(kw::libraryDirectory()));
    // SQLite opens the file at the host path that the device path maps to.
    kw::Result<std::filesystem::path> host = kw::DeviceRoot::hostPath(devicePath);
    KW_RETURN_IF_ERROR(host);
    kw::Result<kw::SQLiteDatabase> db = kw::SQLiteDatabase::open(host.value());
    KW_RETURN_IF_ERROR(db);
    // Waits up to 5000 ms (SQLite's busy timeout is in milliseconds) for another connection's lock
    // before an operation fails busy.
    db.value().setBusyTimeout(5000);
    auto context = std::make_unique<StoreContext>(std::move(db).value(), model, fileName);
    // Runs on every open; a file that is not a database usually fails here with SQLITE_NOTADB,
    // which openContext treats as damage.
    KW_RETURN_IF_ERROR(
        context->db.execute(model == StoreContext::Model::Current ? kCurrentSchema : kOldSchema));
    // A file whose pages are damaged opens and even reads its schema; the check finds it.
    KW_RETURN_IF_ERROR(context->db.quickCheck());
    return context;
  }

  void setUpCoreData() {
    if (setUpTried) return;
    setUpTried = true;
    // Both files must open before either is used; when one fails, the other's StoreContext is
    // destroyed and its file closes.
    kw::Result<std::unique_ptr<StoreContext>> old =
        openContext(StoreContext::Model::Old, kGAIDataStoreOldFileName);
    kw::Result<std::unique_ptr<StoreContext>> current =
        openContext(StoreContext::Model::Current, kGAIDataStoreFileName);
    if (!old.ok() || !current.ok()) {
      logDatastore(kGAILogLevelError, "-[GAIDataStore setUpCoreData]",
                   "Can not setup Core Data stack");
      // A lock does not last: the next operation tries again, or this process would drop
      // every later hit.
      setUpTried = !(openedOrLockedElsewhere(old) && openedOrLockedElsewhere(current));
      return;
    }
    oldContext = std::move(old).value();
    context = std::move(current).value();
    currentContext = context.get();
    // A failed count is logged, and reading stays on the current store.
    kw::Result<int64_t> oldHits = countHits(*oldContext);
    if (!oldHits.ok()) logStoreError("-[GAIDataStore setUpCoreData]", oldHits.error());
    // Old hits go out first. Reads and deletes move to the old store, and its stale hits are
    // removed; that save moves reading back if none are left.
    if (oldHits.ok() && oldHits.value() > 0) {
      currentContext = oldContext.get();
      readingOld.store(true);
      removeStaleHits(*oldContext);
    }
    // Runs after both contexts exist because the properties are read from and written to
    // oldContext.
    loadStoredValues();
    setUp.store(true);
  }

  static void logStoreError(const char* method, const kw::Error& error) {
    logDatastore(kGAILogLevelError, method, "Datastore error: " + error.description());
  }

  void removeStaleHits(StoreContext& old) {
    kw::Status removed = [&]() -> kw::Status {
      KW_RETURN_IF_ERROR(old.beginChanges());
      kw::Result<SQLiteStatement> remove =
          old.db.prepare("DELETE FROM GAIHit WHERE timestamp <= ?");
      KW_RETURN_IF_ERROR(remove);
      // Cutoff example: with now() at 3,000,000 s, hits stamped at or before 408,000 s (3,000,000
      // − 2,592,000) are deleted.
      KW_RETURN_IF_ERROR(remove.value().bind(1, now() - kStaleHitAge));
      KW_RETURN_IF_ERROR(remove.value().run());
      // saveAll commits this deletion along with any trimming. A failure before it leaves the
      // transaction open, to be committed by a later save.
      return saveAll();
    }();
    if (!removed.ok()) logStoreError("-[GAIDataStore context:removeStaleHits:]", removed.error());
  }

  void loadStoredValues() {
    const char* method = "-[GAIDataStore setUpCoreData]";
    std::optional<std::string> storedClientId = propertyString("ClientId", method);
    std::optional<std::string> idfa = propertyString("idfa", method);
    // Missing numbers read as 0, the "never set" values.
    const int64_t changes = propertyNumber("numChanges", method).value_or(0);
    const int64_t changeTime = propertyNumber("changeTS", method).value_or(0);
    // A first launch gets a new identifier, written at once (setProperty commits) so later
    // launches read the same one.
    if (!storedClientId) {
      storedClientId = GAIHitUtil::generateClientId();
      kw::Status stored = setProperty("ClientId", storedClientId, std::nullopt);
      if (!stored.ok()) logStoreError(method, stored.error());
    }
    // The lock is held only for the cache writes, after the disk reads.
    std::lock_guard lock(cacheMutex);
    clientId = *storedClientId;
    hashedIdfa = std::move(idfa);
    idfaChangeCount = changes;
    lastChangeTimeStamp = static_cast<double>(changeTime);
  }

  // --- stored values ------------------------------------------------------------------------

  // The row of a property, positioned on its value column; nullopt when there is none. A
  // failure is logged and reads as none.
  std::optional<SQLiteStatement> readProperty(const char* column, const char* name,
                                              const char* method) {
    // Only the literals "string" and "number" are passed as `column`.
    const std::string sql =
        std::string("SELECT ") + column + " FROM GAIProperty WHERE name = ? LIMIT 1";
    // Properties live only in the old store; reads on the same connection see its uncommitted
    // changes.
    kw::Result<SQLiteStatement> read = oldContext->db.prepare(sql);
    kw::Result<bool> found = [&]() -> kw::Result<bool> {
      KW_RETURN_IF_ERROR(read);
      KW_RETURN_IF_ERROR(read.value().bind(1, std::string_view(name)));
      return stepToRow(read.value());
    }();
    if (!found.ok()) {
      logStoreError(method, found.error());
      return std::nullopt;
    }
    // A NULL value column reads like a missing property, so a hashed identifier cleared to NULL
    // reads back as nullopt.
    if (!found.value() || read.value().columnIsNull(0)) return std::nullopt;
    // The statement is returned still on its row, so callers read column 0 from it.
    return std::move(read).value();
  }

  std::optional<std::string> propertyString(const char* name, const char* method) {
    std::optional<SQLiteStatement> row = readProperty("string", name, method);
    if (!row) return std::nullopt;
    return row->columnText(0);
  }

  std::optional<int64_t> propertyNumber(const char* name, const char* method) {
    std::optional<SQLiteStatement> row = readProperty("number", name, method);
    if (!row) return std::nullopt;
    return row->columnInt64(0);
  }

  kw::Status setProperty(const char* name, const std::optional<std::string>& text,
                         std::optional<int64_t> number) {
    // Upsert by name: a bare row is inserted when none exists, then one value column is updated.
    StoreContext& old = *oldContext;
    KW_RETURN_IF_ERROR(old.beginChanges());
    kw::Result<SQLiteStatement> find =
        old.db.prepare("SELECT id FROM GAIProperty WHERE name = ? LIMIT 1");
    KW_RETURN_IF_ERROR(find);
    KW_RETURN_IF_ERROR(find.value().bind(1, std::string_view(name)));
    kw::Result<bool> exists = stepToRow(find.value());
    KW_RETURN_IF_ERROR(exists);
    if (!exists.value()) {
      kw::Result<SQLiteStatement> insert =
          old.db.prepare("INSERT INTO GAIProperty (name, gaiVersion) VALUES (?, ?)");
      KW_RETURN_IF_ERROR(insert);
      KW_RETURN_IF_ERROR(insert.value().bind(1, std::string_view(name)));
      KW_RETURN_IF_ERROR(insert.value().bind(2, std::string_view(kGAIVersion)));
      KW_RETURN_IF_ERROR(insert.value().run());
    }
    // A number updates only the number column, otherwise the string column; the other column keeps
    // what it held.
    kw::Result<SQLiteStatement> update =
        old.db.prepare(number ? "UPDATE GAIProperty SET number = ? WHERE name = ?"
                              : "UPDATE GAIProperty SET string = ? WHERE name = ?");
    KW_RETURN_IF_ERROR(update);
    if (number) {
      KW_RETURN_IF_ERROR(update.value().bind(1, *number));
    } else if (text) {
      KW_RETURN_IF_ERROR(update.value().bind(1, std::string_view(*text)));
    } else {
      // Neither value given: the string becomes NULL, which readProperty reports as absent.
      KW_RETURN_IF_ERROR(update.value().bindNull(1));
    }
    KW_RETURN_IF_ERROR(update.value().bind(2, std::string_view(name)));
    KW_RETURN_IF_ERROR(update.value().run());
    // Committed at once, unlike hits. This also commits any hit deletions pending in the old
    // store's transaction, without the trimming saveAll does.
    return old.commit();
  }

  // --- hits ---------------------------------------------------------------------------------

  static kw::Result<int64_t> countHits(StoreContext& store) {
    kw::Result<SQLiteStatement> count = store.db.prepare("SELECT COUNT(*) FROM GAIHit");
    KW_RETURN_IF_ERROR(count);
    kw::Result<bool> row = stepToRow(count.value());
    KW_RETURN_IF_ERROR(row);
    // COUNT(*) yields one row; the 0 only covers a missing row.
    return row.value() ? count.value().columnInt64(0) : 0;
  }

  kw::Result<int64_t> totalHits() {
    kw::Result<int64_t> total = countHits(*context);
    KW_RETURN_IF_ERROR(total);
    // The old store is counted only while it is the one being read.
    if (currentContext == context.get()) return total;
    kw::Result<int64_t> old = countHits(*currentContext);
    KW_RETURN_IF_ERROR(old);
    return total.value() + old.value();
  }

  kw::Status insertHit(const kw::Dictionary& record) {
    const kw::Value hit(record);
    const kw::Date* stamp = hit["timestamp"].asDate();
    // A missing "timestamp", or one that is not a date, becomes the current time.
    const double when = stamp ? stamp->secondsSince1970 : now();
    std::optional<std::string> parameters;
    // Null parameters are stored as a NULL blob and come back with no "parameters" key.
    if (!hit["parameters"].isNull()) {
      kw::Result<std::string> json = kw::writeJson(hit["parameters"]);
      KW_RETURN_IF_ERROR(json);
      parameters = std::move(json).value();
    }
    // The transaction begins only after the JSON encodes, so a record that fails to encode opens
    // none.
    KW_RETURN_IF_ERROR(context->beginChanges());
    kw::Result<SQLiteStatement> insert =
        context->db.prepare("INSERT INTO GAIHit (timestamp, parameters) VALUES (?, ?)");
    KW_RETURN_IF_ERROR(insert);
    KW_RETURN_IF_ERROR(insert.value().bind(1, when));
    if (parameters) {
      KW_RETURN_IF_ERROR(
          insert.value().bindBlob(2, kw::Data(parameters->begin(), parameters->end())));
    } else {
      KW_RETURN_IF_ERROR(insert.value().bindNull(2));
    }
    // Not committed here: the row waits in the transaction until saveAll.
    return insert.value().run();
  }

  static kw::Result<std::vector<kw::Dictionary>> fetchHits(StoreContext& store, uint64_t limit) {
    const bool old = store.model == StoreContext::Model::Old;
    kw::Result<SQLiteStatement> select = store.db.prepare(
        old ? "SELECT id, timestamp, parametersData, dispatchUrl, gaiVersion FROM "
              "GAIHit ORDER BY timestamp, id LIMIT ?"
            : "SELECT id, timestamp, parameters FROM GAIHit ORDER BY timestamp, id "
              "LIMIT ?");
    KW_RETURN_IF_ERROR(select);
    SQLiteStatement& rows = select.value();
    KW_RETURN_IF_ERROR(
        rows.bind(1, limit == 0 || limit > INT64_MAX ? int64_t{-1} : static_cast<int64_t>(limit)));
    std::vector<kw::Dictionary> hits;
    while (true) {
      kw::Result<bool> row = stepToRow(rows);
      KW_RETURN_IF_ERROR(row);
      if (!row.value()) break;
      // Each row becomes a record in the layout its store's schema calls for.
      hits.push_back(old ? oldHitDescription(store, rows) : hitDescription(store, rows));
    }
    return hits;
  }

  static kw::Dictionary hitDescription(const StoreContext& store, const SQLiteStatement& row) {
    kw::Dictionary hit;
    hit["objectID"] = store.objectId(row.columnInt64(0));
    // A NULL timestamp leaves the record without a "timestamp" key.
    if (!row.columnIsNull(1)) hit["timestamp"] = kw::Date{row.columnDouble(1)};
    if (!row.columnIsNull(2)) {
      const kw::Data bytes = row.columnBlob(2);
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
  static kw::Dictionary oldHitDescription(const StoreContext& store, const SQLiteStatement& row) {
    kw::Dictionary hit;
    hit["objectID"] = store.objectId(row.columnInt64(0));
    // The old schema's NOT NULL columns let these fields be read without null checks.
    hit["timestamp"] = kw::Date{row.columnDouble(1)};
    const kw::Data archive = row.columnBlob(2);
    hit["parametersData"] = archive;
    const std::string dispatchUrl = row.columnText(3);
    hit["dispatchUrl"] = dispatchUrl;
    kw::Dictionary parameters;
    // An archive that is not a property-list dictionary adds no parameters; the record still has
    // its other keys.
    if (auto unpacked = kw::readPropertyList(archive); unpacked.ok()) {
      if (const kw::Dictionary* stored = unpacked.value().asDictionary()) {
        // Example: a stored key "key" becomes "&key".
        for (const auto& [key, value] : *stored) parameters["&" + key] = value;
      }
    }
    if (dispatchUrl.starts_with("http:")) parameters["useSecure"] = "0";
    parameters["gaiVersion"] = row.columnText(4);
    hit["parameters"] = std::move(parameters);
    return hit;
  }

  // Deletes what it can; the last failure is returned.
  static kw::Status deleteIds(StoreContext& store, const std::vector<kw::Value>& ids) {
    if (ids.empty()) return kw::Status();
    KW_RETURN_IF_ERROR(store.beginChanges());
    kw::Result<SQLiteStatement> remove = store.db.prepare("DELETE FROM GAIHit WHERE id = ?");
    KW_RETURN_IF_ERROR(remove);
    kw::Status outcome;
    for (const kw::Value& id : ids) {
      // An identifier from the other store, or not a string at all, yields no row and counts as
      // not found.
      const std::optional<int64_t> row = store.rowForObjectId(id);
      bool found = false;
      if (row) {
        kw::Status deleted = remove.value().bind(1, *row);
        if (deleted.ok()) deleted = remove.value().run();
        if (!deleted.ok()) {
          // A failed delete records its error and moves on to the next identifier, skipping the
          // not-found check.
          outcome = std::move(deleted);
          continue;
        }
        // changes() tells a deleted row from an identifier whose row was already gone.
        found = store.db.changes() > 0;
      }
      if (!found) {
        outcome = kw::Error::make(kObjectNotFoundDomain, kObjectNotFoundCode,
                                  "The object " + id.description() + " could not be found.");
      }
    }
    return outcome;
  }

  static kw::Status deleteEveryHit(StoreContext& store) {
    KW_RETURN_IF_ERROR(store.beginChanges());
    // Not committed here; the deletion waits for the next save.
    return store.db.execute("DELETE FROM GAIHit");
  }

  kw::Status deleteExcessHits() {
    const uint64_t limit = maxHitCount.load();
    // 0 is no limit: nothing is trimmed.
    if (limit == 0) return kw::Status();
    kw::Result<int64_t> count = totalHits();
    KW_RETURN_IF_ERROR(count);
    // Example: limit 2000 and 2005 hits. The 5 oldest of the store being read are fetched and
    // deleted; if that store holds fewer, only those are deleted.
    if (count.value() <= static_cast<int64_t>(limit)) return kw::Status();
    logDatastore(kGAILogLevelVerbose, "-[GAIDataStore deleteExcessHits:]", "Deleting excess hits.");
    kw::Result<std::vector<kw::Dictionary>> excess =
        fetchHits(*currentContext, static_cast<uint64_t>(count.value()) - limit);
    KW_RETURN_IF_ERROR(excess);
    std::vector<kw::Value> ids;
    for (const auto& hit : excess.value()) ids.push_back(hit.at("objectID"));
    return deleteIds(*currentContext, ids);
  }

  // Trims, then commits both stores whatever came before; the last failure is returned.
  kw::Status saveAll() {
    // No open transaction in either store: no trimming, no commits, no switch of store.
    if (!context->hasChanges && !oldContext->hasChanges) return kw::Status();
    // A trimming failure does not stop the commits; it is returned only when both commits succeed.
    kw::Status outcome = deleteExcessHits();
    for (StoreContext* store : {context.get(), oldContext.get()}) {
      if (kw::Status committed = store->commit(); !committed.ok()) outcome = std::move(committed);
    }
    // Once the old store is empty after the commits, reading moves to the current store; a failed
    // count keeps the old store.
    if (currentContext != context.get()) {
      kw::Result<int64_t> oldHits = countHits(*oldContext);
      if (oldHits.ok() && oldHits.value() == 0) {
        currentContext = context.get();
        readingOld.store(false);
      }
    }
    return outcome;
  }
};

bool GAIDataStoreIsUnavailable(const kw::Status& status) {
  return !status.ok() && status.error().domain == kGAIDataStoreErrorDomain &&
         status.error().code == kGAIDataStoreUnavailable;
}

void GAIDataStoreLogFailure(const kw::Status& status) {
  if (status.ok() || GAIDataStoreIsUnavailable(status)) return;
  logDatastore(kGAILogLevelError, "-[GAIDataStore performBlockAndWait:withError:]",
               "Datastore error: " + status.error().description());
}

std::shared_ptr<GAIDataStore> GAIDataStore::dataStore(kw::Thread& thread) {
  return std::make_shared<GAIDataStore>(thread);
}

std::string GAIDataStore::databaseFullPath(std::string_view fileName) {
  return kw::libraryDirectory() + "/" + std::string(fileName);
}

std::string GAIDataStore::databaseFullURL(std::string_view fileName) {
  return "file://" + databaseFullPath(fileName);
}

// Observers hold a weak_ptr, so a notification that arrives after Core is destroyed does nothing.
GAIDataStore::GAIDataStore(kw::Thread& thread) : core_(std::make_shared<Core>(thread)) {
  std::weak_ptr<Core> weak = core_;
  for (const char* name :
       {"UIApplicationWillResignActiveNotification", "UIApplicationWillTerminateNotification"}) {
    kw::NotificationCenter::defaultCenter().addObserver(
        this, std::string(name), nullptr, [weak](const kw::Notification&) {
          if (auto core = weak.lock()) {
            // Saves on will-resign-active and will-terminate; failures are logged.
            core->performLogged([](Core& c) { return c.saveAll(); });
          }
        });
  }
}

GAIDataStore::~GAIDataStore() {
  kw::NotificationCenter::defaultCenter().removeObserver(this);
  // The store files close on the analytics thread once queued work is done with them.
  kw::Thread& thread = core_->thread;
  // This object's share of Core moves into a block queued behind earlier work, so the files close
  // on the analytics thread; core_ is empty afterwards.
  thread.runLoop().perform([core = std::move(core_)]() mutable { core.reset(); });
}

void GAIDataStore::addHit(const kw::Dictionary& hit) {
  // The hit is captured by reference; perform waits for the block, so the reference stays valid.
  core_->performLogged([&hit](Core& core) { return core.insertHit(hit); });
}

kw::Result<std::vector<kw::Dictionary>> GAIDataStore::fetchHitsWithLimit(uint64_t limit) {
  std::vector<kw::Dictionary> hits;
  KW_RETURN_IF_ERROR(core_->perform([&](Core& core) -> kw::Status {
    // Reads only from the store being read, the old one while it has hits.
    KW_ASSIGN_OR_RETURN(hits, Core::fetchHits(*core.currentContext, limit));
    return kw::Status();
  }));
  return hits;
}

kw::Status GAIDataStore::deleteHitsWithIds(const std::vector<kw::Value>& ids) {
  return core_->perform([&](Core& core) { return Core::deleteIds(*core.currentContext, ids); });
}

kw::Status GAIDataStore::deleteAllHits() {
  return core_->perform([](Core& core) -> kw::Status {
    // The old store goes first; if it fails, the current store is left untouched. Neither deletion
    // is committed until the next save.
    KW_RETURN_IF_ERROR(Core::deleteEveryHit(*core.oldContext));
    return Core::deleteEveryHit(*core.context);
  });
}

kw::Result<int64_t> GAIDataStore::hitCount() {
  int64_t count = 0;
  KW_RETURN_IF_ERROR(core_->perform([&](Core& core) -> kw::Status {
    KW_ASSIGN_OR_RETURN(count, core.totalHits());
    return kw::Status();
  }));
  return count;
}

kw::Status GAIDataStore::save() {
  return core_->perform([](Core& core) { return core.saveAll(); });
}

uint64_t GAIDataStore::maxHitCount() const {
  return core_->maxHitCount.load();
}

void GAIDataStore::setMaxHitCount(uint64_t count) {
  // Takes effect at the next save that has changes; hits already over the new limit stay until
  // then.
  core_->maxHitCount.store(count);
}

std::string GAIDataStore::clientId() const {
  {
    std::lock_guard lock(core_->cacheMutex);
    // An empty string is taken as not loaded yet, so the caller waits for set-up and then reads
    // again; an unavailable store leaves it empty.
    if (!core_->clientId.empty()) return core_->clientId;
  }
  core_->waitForEarlierWork();
  std::lock_guard lock(core_->cacheMutex);
  return core_->clientId;
}

void GAIDataStore::setClientId(std::string clientId) {
  {
    std::lock_guard lock(core_->cacheMutex);
    // The cache changes before the write, so getters return the new value even while the write is
    // still queued.
    core_->clientId = clientId;
  }
  core_->performLogged(
      [&](Core& core) { return core.setProperty("ClientId", clientId, std::nullopt); });
}

std::optional<std::string> GAIDataStore::hashedIdfa() const {
  core_->waitForEarlierWork();
  std::lock_guard lock(core_->cacheMutex);
  return core_->hashedIdfa;
}

void GAIDataStore::setHashedIdfa(std::optional<std::string> hashedIdfa) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->hashedIdfa = hashedIdfa;
  }
  core_->performLogged(
      [&](Core& core) { return core.setProperty("idfa", hashedIdfa, std::nullopt); });
}

int64_t GAIDataStore::idfaChangeCount() const {
  core_->waitForEarlierWork();
  std::lock_guard lock(core_->cacheMutex);
  return core_->idfaChangeCount;
}

void GAIDataStore::setIdfaChangeCount(int64_t count) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->idfaChangeCount = count;
  }
  core_->performLogged(
      [&](Core& core) { return core.setProperty("numChanges", std::nullopt, count); });
}

double GAIDataStore::lastChangeTimeStamp() const {
  core_->waitForEarlierWork();
  std::lock_guard lock(core_->cacheMutex);
  return core_->lastChangeTimeStamp;
}

void GAIDataStore::setLastChangeTimeStamp(double seconds) {
  {
    std::lock_guard lock(core_->cacheMutex);
    core_->lastChangeTimeStamp = seconds;
  }
  // Stored as whole seconds: 12.75 is written as 12, while the cache keeps the fraction until the
  // values are loaded again.
  const auto stored = static_cast<int64_t>(seconds);
  core_->performLogged(
      [&](Core& core) { return core.setProperty("changeTS", std::nullopt, stored); });
}

void GAIDataStore::onExit() {
  // The unavailable error is not logged, since set-up already logged it.
  GAIDataStoreLogFailure(save());
}

bool GAIDataStore::isSetUp() const {
  return core_->setUp.load();
}

bool GAIDataStore::readsOldStore() const {
  return core_->readingOld.load();
}
