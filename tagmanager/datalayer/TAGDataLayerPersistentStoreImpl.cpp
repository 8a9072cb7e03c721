/*
 * Keeps data-layer entries in a SQLite table in the library directory, one row per entry: an ID,
 * the key, the archived value and an expiry in milliseconds. The public calls archive or copy
 * their input on the calling thread and hand the work to the operation queue. There, each
 * operation opens the connection and prepares its statements, does its work, and closes the
 * connection before it returns. A save drops expired rows and then the oldest rows beyond
 * maxNumStoredItems_, and inserts every entry with one shared expiry, all in one transaction. A
 * load drops expired rows, reads the rest in ID order, deletes rows that cannot be decoded and
 * hands the decoded entries to the callback.
 */
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "tagmanager/datalayer/TAGDataLayerValueArchive.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// The largest lifetime and expiry stored. An expiry that would pass it is held at it, so such an
// entry is removed only to make room or by clearing.
constexpr int64_t kMaxMillis = std::numeric_limits<int64_t>::max();
// Ids deleted by one statement, well below SQLite's smallest limit on bound values.
constexpr size_t kIdsPerDelete = 500;
constexpr const char* kTable = "datalayer";

// A key's bytes as a blob, so SQLite binds and compares them with no text conversion.
kw::Data bytesOf(std::string_view text) {
  return kw::Data(text.begin(), text.end());
}

std::string messageOf(const kw::Error& error) {
  return error.localizedDescription();
}

// Placeholders for an IN list: 3 gives "?, ?, ?" and 0 gives the empty string.
std::string questionMarks(size_t count) {
  std::string marks;
  for (size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

// Returns a + b. On overflow it returns INT64_MAX when b is positive and 0 otherwise; the callers
// here pass b ≥ 0, so any overflow they meet is upward.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxMillis : 0;
  return sum;
}

}  // namespace

// The default store uses the fixed database name and item limit, on its own serial queue.
std::shared_ptr<TAGDataLayerPersistentStoreImpl> TAGDataLayerPersistentStoreImpl::init() {
  return initWithDatabaseName(kDatabaseName, kDefaultMaxNumStoredItems,
                              kw::DispatchQueue::serial("TAGDataLayerPersistentStore"));
}

std::shared_ptr<TAGDataLayerPersistentStoreImpl>
TAGDataLayerPersistentStoreImpl::initWithDatabaseName(
    std::string databaseName, uint32_t maxNumStoredItems,
    std::shared_ptr<kw::DispatchQueue> operationQueue) {
  return std::make_shared<TAGDataLayerPersistentStoreImpl>(
      std::move(databaseName), maxNumStoredItems, std::move(operationQueue));
}

TAGDataLayerPersistentStoreImpl::TAGDataLayerPersistentStoreImpl(
    std::string databaseName, uint32_t maxNumStoredItems,
    std::shared_ptr<kw::DispatchQueue> operationQueue)
    : databaseName_(std::move(databaseName)),
      maxNumStoredItems_(maxNumStoredItems),
      operationQueue_(std::move(operationQueue)) {}

TAGDataLayerPersistentStoreImpl::~TAGDataLayerPersistentStoreImpl() {
  closeDatabase();
}

std::string TAGDataLayerPersistentStoreImpl::databasePath() const {
  return kw::libraryDirectory() + "/" + databaseName_;
}

// --- Interface ---------------------------------------------------------------------------

void TAGDataLayerPersistentStoreImpl::saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                                                    uint64_t lifetimeInMillis) {
  std::vector<TAGKeyAndSerialized> entries;
  entries.reserve(keyValues.size());
  // Every value is archived here, on the caller's thread, before anything is queued. If one fails,
  // the exception leaves and nothing of this call is queued or saved.
  for (const TAGKeyValue& keyValue : keyValues) {
    kw::Result<kw::Data> archive = serialize(keyValue.value());
    if (!archive.ok()) {
      kw::raise("NSInvalidArgumentException", "Cannot archive the value of " + keyValue.key() +
                                                  ": " + archive.error().localizedDescription());
    }
    entries.emplace_back(keyValue.key(), std::move(archive).value());
  }
  // The queued work holds the store through shared_from_this, so the store must be owned by a
  // shared_ptr, as init and initWithDatabaseName make it. The work runs even if the caller has
  // dropped the store.
  operationQueue_->async(
      [self = shared_from_this(), entries = std::move(entries), lifetimeInMillis] {
        self->saveSingleThreaded(entries, lifetimeInMillis);
      });
}

void TAGDataLayerPersistentStoreImpl::loadSaved(
    std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) {
  // The callback runs on the operation queue, and gets an empty list when the database cannot be
  // opened.
  operationQueue_->async([self = shared_from_this(), callback = std::move(callback)] {
    callback->onKeyValuesLoaded(self->loadSingleThreaded());
  });
}

void TAGDataLayerPersistentStoreImpl::clearKeysWithPrefix(const std::string& prefix) {
  operationQueue_->async(
      [self = shared_from_this(), prefix] { self->clearKeysWithPrefixSingleThreaded(prefix); });
}

kw::Result<kw::Data> TAGDataLayerPersistentStoreImpl::serialize(const kw::Value& value) {
  return TAGDataLayerValueArchive::archive(value);
}

std::optional<kw::Value> TAGDataLayerPersistentStoreImpl::unserialize(const kw::Data& serialized) {
  return TAGDataLayerValueArchive::unarchive(serialized);
}

// Wall-clock milliseconds since 1970, as a double; callers truncate it to int64 for expiries.
double TAGDataLayerPersistentStoreImpl::currentTimeInMilliseconds() {
  return kw::Clock::current().wallNow().secondsSince1970 * 1000.0;
}

// --- Connection --------------------------------------------------------------------------

bool TAGDataLayerPersistentStoreImpl::openDatabaseAndInitStatements() {
  // Already open: the statements prepared with this connection are still live, so nothing is
  // redone.
  if (database_) return true;
  const std::string library = kw::libraryDirectory();
  // The library directory is created when missing; if that fails, no connection is tried.
  if (!kw::FileManager::isDirectory(library) && !kw::FileManager::createDirectory(library).ok()) {
    return false;
  }
  kw::Result<std::filesystem::path> host = kw::DeviceRoot::hostPath(databasePath());
  if (!host.ok()) {
    TAGLog::error("Unable to open DUZ database");
    return false;
  }
  kw::Result<kw::SQLiteDatabase> opened = kw::SQLiteDatabase::open(host.value());
  if (!opened.ok()) {
    TAGLog::error("Unable to open DUZ database");
    return false;
  }
  // From here the connection is held in database_, so each failure below closes it before
  // returning false.
  database_.emplace(std::move(opened).value());
  // Another process may hold the file for a moment (an application starting while the last
  // one ends).
  database_->setBusyTimeout(5000);

  // On a new file the table is created before the statements are prepared, because they refer to
  // it.
  if (!tablePresent(kTable) && !createTable()) {
    closeDatabase();
    return false;
  }

  queryNumberEntriesStmt_ =
      prepareSql("SELECT COUNT(*) FROM datalayer", "query number of stored entries");
  deleteOlderThanStmt_ =
      prepareSql("DELETE from datalayer WHERE expires <= ?;", "delete old Entries");
  insertAnEntryStmt_ =
      prepareSql("INSERT INTO datalayer (key, value, expires) VALUES (?, ?, ?)", "insert an entry");
  queryEntryIdsStmt_ =
      prepareSql("SELECT ID FROM datalayer ORDER BY ID ASC Limit ?", "fetch entryIds");
  // The row number comes along so that a row that cannot be decoded can be deleted.
  queryAllEntriesStmt_ =
      prepareSql("SELECT ID, key, value FROM datalayer ORDER BY ID", "query data");
  // A single failed preparation closes the connection, which also releases the statements that did
  // prepare. lastError_ holds the latest preparation failure.
  if (!queryNumberEntriesStmt_ || !deleteOlderThanStmt_ || !insertAnEntryStmt_ ||
      !queryEntryIdsStmt_ || !queryAllEntriesStmt_) {
    TAGLog::error("Error initializing DUZ database: " + messageOf(lastError_));
    closeDatabase();
    return false;
  }
  return true;
}

void TAGDataLayerPersistentStoreImpl::closeDatabase() {
  if (!database_) return;
  // The statements are released before the connection, since SQLite will not close a connection
  // that still has live statements.
  deleteOlderThanStmt_.reset();
  insertAnEntryStmt_.reset();
  queryNumberEntriesStmt_.reset();
  queryEntryIdsStmt_.reset();
  queryAllEntriesStmt_.reset();
  kw::Status closed = database_->close();
  if (!closed.ok()) TAGLog::error("Failed to close database: " + messageOf(closed.error()));
  database_.reset();
}

bool TAGDataLayerPersistentStoreImpl::createTable() {
  // The statement is gone when this returns: a connection cannot close while one lives.
  std::optional<kw::SQLiteStatement> create = prepareSql(
      "CREATE TABLE IF NOT EXISTS datalayer ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
      "'key' STRING NOT NULL, 'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);",
      "create maps table");
  // A failed prepare is reported through the error that prepareSql left in lastError_.
  const kw::Status created = create ? create->run() : kw::Status(lastError_);
  if (!created.ok()) {
    TAGLog::error("Error initializing DUZ database: " + messageOf(created.error()));
  }
  return created.ok();
}

bool TAGDataLayerPersistentStoreImpl::tablePresent(std::string_view tableName) {
  if (!database_) return false;
  std::optional<kw::SQLiteStatement> query = prepareSql(
      "SELECT name FROM sqlite_master WHERE type='table' AND name='" + std::string(tableName) + "'",
      "table exists");
  if (!query) {
    TAGLog::error("Error: Failed to prepare table exists stmt: " + messageOf(lastError_));
    return false;
  }
  // The table counts as present only when the catalogue query yields a row. A step error counts as
  // absent, and the CREATE that follows uses IF NOT EXISTS.
  kw::Result<kw::SQLiteStatement::Step> step = query->step();
  return step.ok() && step.value() == kw::SQLiteStatement::Step::Row;
}

std::optional<kw::SQLiteStatement> TAGDataLayerPersistentStoreImpl::prepareSql(
    std::string_view sql, std::string_view description) {
  if (!database_) return std::nullopt;
  kw::Result<kw::SQLiteStatement> statement = database_->prepare(sql);
  if (!statement.ok()) {
    lastError_ = statement.error();
    TAGLog::error("Error: Failed to prepare " + std::string(description) +
                  " statement: " + std::to_string(statement.error().code));
    return std::nullopt;
  }
  return std::move(statement).value();
}

// --- Operations on the queue -------------------------------------------------------------

void TAGDataLayerPersistentStoreImpl::saveSingleThreaded(
    const std::vector<TAGKeyAndSerialized>& entries, uint64_t lifetimeInMillis) {
  if (!openDatabaseAndInitStatements()) return;  // the entries are lost
  {
    // One transaction: a process killed mid-save keeps all of it or none.
    kw::Result<kw::SQLiteTransaction> transaction = kw::SQLiteTransaction::begin(*database_);
    if (!transaction.ok()) {
      TAGLog::error("Failed to insert data: " + messageOf(transaction.error()));
      closeDatabase();
      return;
    }
    // Expired rows go first, so they do not count against the limit. With a limit of 2000, 1990
    // rows of which 5 have expired, and 10 new entries, makeRoomForEntries sees 1985 rows and
    // deletes nothing.
    deleteEntriesOlderThan(static_cast<int64_t>(currentTimeInMilliseconds()));
    makeRoomForEntries(
        static_cast<int64_t>(std::min<size_t>(entries.size(), static_cast<size_t>(kMaxMillis))));
    // A lifetime above INT64_MAX is held at INT64_MAX. With now at 1000 ms, a lifetime of 30000
    // gives an expiry of 31000, and a lifetime of INT64_MAX gives an expiry of INT64_MAX.
    const int64_t lifetime = lifetimeInMillis > static_cast<uint64_t>(kMaxMillis)
                                 ? kMaxMillis
                                 : static_cast<int64_t>(lifetimeInMillis);
    const int64_t expiry =
        saturatingAdd(static_cast<int64_t>(currentTimeInMilliseconds()), lifetime);
    // All deletes and inserts fall inside the transaction, and their errors are only logged, so
    // the commit still keeps whatever did succeed.
    writeEntriesToDatabase(entries, expiry);
    kw::Status committed = transaction.value().commit();
    if (!committed.ok()) TAGLog::error("Failed to insert data: " + messageOf(committed.error()));
  }
  // The connection closes after the transaction's block ends, on success and failure alike.
  closeDatabase();
}

std::vector<TAGKeyValue> TAGDataLayerPersistentStoreImpl::loadSingleThreaded() {
  std::vector<TAGKeyValue> keyValues;
  // No database: an empty list, which the callback still receives.
  if (!openDatabaseAndInitStatements()) return keyValues;
  {
    // Expired rows are deleted in their own transaction before the read, so only live rows are
    // returned. A failure here is logged and the read still goes on.
    kw::Result<kw::SQLiteTransaction> transaction = kw::SQLiteTransaction::begin(*database_);
    if (transaction.ok()) {
      deleteEntriesOlderThan(static_cast<int64_t>(currentTimeInMilliseconds()));
      kw::Status committed = transaction.value().commit();
      if (!committed.ok()) {
        TAGLog::error("Error: Failed to delete older entries: " + messageOf(committed.error()));
      }
    } else {
      TAGLog::error("Error: Failed to delete older entries: " + messageOf(transaction.error()));
    }
  }

  // loadSerialized, then unserializeValues.
  std::vector<int64_t> undecodable;
  for (;;) {
    // Rows come in ID order, which AUTOINCREMENT makes insertion order, so a key's newest entry
    // comes last.
    kw::Result<kw::SQLiteStatement::Step> step = queryAllEntriesStmt_->step();
    if (!step.ok()) {
      TAGLog::error("Error: Failed to load entries: " + messageOf(step.error()));
      // A step error ends the read, and the entries read so far are still returned.
      break;
    }
    if (step.value() == kw::SQLiteStatement::Step::Done) break;
    const int64_t id = queryAllEntriesStmt_->columnInt64(0);
    std::string key = queryAllEntriesStmt_->columnText(1);
    std::optional<kw::Value> value = unserialize(queryAllEntriesStmt_->columnBlob(2));
    // A row whose value does not decode is skipped and its ID kept for deletion, so the next load
    // does not meet it again.
    if (!value) {
      undecodable.push_back(id);
      continue;
    }
    keyValues.emplace_back(std::move(key), std::move(*value));
  }
  // The read statement is reset before the deletes, so no read of the table is in progress while
  // rows are removed.
  queryAllEntriesStmt_->reset();
  if (!undecodable.empty()) {
    TAGLog::warning("Deleting " + std::to_string(undecodable.size()) +
                    " stored entries that cannot be decoded.");
    deleteEntries(undecodable);
  }
  closeDatabase();
  return keyValues;
}

void TAGDataLayerPersistentStoreImpl::clearKeysWithPrefixSingleThreaded(const std::string& prefix) {
  if (!openDatabaseAndInitStatements()) return;
  // Byte for byte: the key itself, or the prefix and "." followed by anything. (LIKE would
  // read "_" and "%" in the prefix as wildcards and fold ASCII case.)
  std::optional<kw::SQLiteStatement> clear = prepareSql(
      "DELETE from datalayer WHERE CAST(key AS BLOB) = ?1 OR "
      "substr(CAST(key AS BLOB), 1, ?3) = ?2;",
      "delete entries with key prefix");
  if (clear) {
    const std::string below = prefix + ".";
    kw::Status ran = clear->bindBlob(1, bytesOf(prefix));
    if (ran.ok()) ran = clear->bindBlob(2, bytesOf(below));
    // ?3 is the byte length of prefix + ".". For "user" it is 5, so "user.id" matches through its
    // first five bytes "user.", while "username" does not.
    if (ran.ok()) ran = clear->bind(3, static_cast<int64_t>(below.size()));
    if (ran.ok()) ran = clear->run();
    if (!ran.ok()) {
      TAGLog::error("Error: Failed to delete entries from database: " + messageOf(ran.error()));
    }
  }
  // This statement is released here because closeDatabase releases only the statements it keeps.
  clear.reset();
  closeDatabase();
}

// --- Steps -------------------------------------------------------------------------------

void TAGDataLayerPersistentStoreImpl::deleteEntriesOlderThan(int64_t timeInMillis) {
  // A row whose expiry equals timeInMillis counts as expired (<=).
  kw::Status ran = deleteOlderThanStmt_->bind(1, timeInMillis);
  if (ran.ok()) ran = deleteOlderThanStmt_->run();
  if (!ran.ok()) {
    TAGLog::error("Error: Failed to delete older entries: " + messageOf(ran.error()));
  }
  deleteOlderThanStmt_->reset();
}

void TAGDataLayerPersistentStoreImpl::makeRoomForEntries(int64_t count) {
  // The limit is read afresh at each save, and an unsigned value above INT64_MAX is held at
  // INT64_MAX.
  const uint64_t maximum = maxNumStoredItems_.load();
  const int64_t kept =
      maximum > static_cast<uint64_t>(kMaxMillis) ? kMaxMillis : static_cast<int64_t>(maximum);
  // Signed, from numbers that fit: stored rows and the count are both below 2^63.
  const int64_t excess = saturatingAdd(numStoredEntries() - kept, count);
  if (excess < 1) return;
  // The lowest IDs are the oldest rows, so the oldest entries make room whatever their expiry.
  // With a limit of 2000, 1998 rows and 5 new entries, the three lowest IDs are deleted.
  std::vector<int64_t> ids = peekEntryIds(excess);
  TAGLog::info("DataLayer store full, deleting " + std::to_string(ids.size()) +
               " entries to make room.");
  deleteEntries(ids);
}

std::vector<int64_t> TAGDataLayerPersistentStoreImpl::peekEntryIds(int64_t maxEntries) {
  std::vector<int64_t> ids;
  // A nonpositive count returns no IDs; in SQLite a negative LIMIT would mean no limit at all.
  if (maxEntries <= 0) {
    TAGLog::warning("Invalid maxEntries specified. Skipping.");
    return ids;
  }
  if (queryEntryIdsStmt_->bind(1, maxEntries).ok()) {
    for (;;) {
      kw::Result<kw::SQLiteStatement::Step> step = queryEntryIdsStmt_->step();
      // A step error stops the walk, and the IDs gathered so far are still returned.
      if (!step.ok() || step.value() == kw::SQLiteStatement::Step::Done) break;
      ids.push_back(queryEntryIdsStmt_->columnInt64(0));
    }
  }
  queryEntryIdsStmt_->reset();
  return ids;
}

void TAGDataLayerPersistentStoreImpl::deleteEntries(const std::vector<int64_t>& entryIds) {
  // IDs are deleted in batches of kIdsPerDelete: 1200 IDs make statements of 500, 500 and 200
  // placeholders.
  for (size_t start = 0; start < entryIds.size(); start += kIdsPerDelete) {
    const size_t count = std::min(kIdsPerDelete, entryIds.size() - start);
    std::optional<kw::SQLiteStatement> remove = prepareSql(
        "DELETE from datalayer WHERE ID IN (" + questionMarks(count) + ");", "delete old Entries");
    // A batch whose statement does not prepare is skipped, and the next batch is still tried.
    if (!remove) continue;
    kw::Status ran = kw::Status::success();
    // Placeholders are numbered from 1. Binding stops at the first failure, and that batch is not
    // run.
    for (size_t i = 0; i < count && ran.ok(); ++i) {
      ran = remove->bind(static_cast<int>(i + 1), entryIds[start + i]);
    }
    if (ran.ok()) ran = remove->run();
    if (!ran.ok()) {
      TAGLog::error("Error: Failed to delete entries from database: " + messageOf(ran.error()));
    }
  }
}

int64_t TAGDataLayerPersistentStoreImpl::numStoredEntries() {
  // The count is 0 when the step fails or yields no row, and makeRoomForEntries then treats the
  // table as empty.
  kw::Result<kw::SQLiteStatement::Step> step = queryNumberEntriesStmt_->step();
  int64_t count = 0;
  if (!step.ok()) {
    TAGLog::error("Error: Failed to retrieve number of entries from database: " +
                  messageOf(step.error()));
  } else if (step.value() == kw::SQLiteStatement::Step::Row) {
    count = queryNumberEntriesStmt_->columnInt64(0);
  }
  queryNumberEntriesStmt_->reset();
  return count;
}

void TAGDataLayerPersistentStoreImpl::writeEntriesToDatabase(
    const std::vector<TAGKeyAndSerialized>& entries, int64_t expireTime) {
  // Every entry of one save gets the same expiry. A failed insert is logged and the remaining
  // entries are still written.
  for (const TAGKeyAndSerialized& entry : entries) {
    // The key goes in as its bytes: text in a column declared "STRING" (numeric affinity)
    // would turn a key such as "007" or "1e3" into a number and come back changed.
    kw::Status ran = insertAnEntryStmt_->bindBlob(1, bytesOf(entry.key()));
    if (ran.ok()) ran = insertAnEntryStmt_->bindBlob(2, entry.serialized());
    if (ran.ok()) ran = insertAnEntryStmt_->bind(3, expireTime);
    if (ran.ok()) ran = insertAnEntryStmt_->run();
    if (!ran.ok()) TAGLog::error("Failed to insert data: " + messageOf(ran.error()));
    // The statement is reset after every row, success or failure, so the next binds start clean.
    insertAnEntryStmt_->reset();
  }
}
