/*
 * Keeps the queue of hits in an SQLite file and does all of its file work on "TAGThread". Each
 * public operation takes any timestamp on the calling thread, then queues a lambda that holds a
 * shared_ptr to the provider, so the provider lives until that work has run. Changes go through
 * change(): it opens the store if needed, then runs the body, the age and count limits and a
 * recount inside one transaction, and sets hasHits_ from that count only after commit. Reads go
 * through fetch(), which recounts the whole table afterwards. Prepared statements are cached by
 * SQL text and dropped together with the connection, so no cached statement outlives it.
 */
#include "tagmanager/hits/TAGDataProvider.h"

#include <sqlite3.h>

#include <filesystem>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/hits/TAGModel.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// How long one statement waits for another connection's lock before giving up; the operation
// then fails and the file is left alone.
constexpr int kBusyTimeoutMilliseconds = 200;

// This column order fixes the indexes 0 to 5 that fetch() reads each row by, so the list and those
// indexes must change together.
constexpr const char* kHitColumns =
    "hitId, dispatchURL, timestamp, dispatchTime, retryCount, lastDispatchTime";

// Wall-clock seconds since 1970, the unit of every time column and of kTAGRetryDelay and
// maxHitAge().
double now() {
  return kw::Clock::current().wallNow().secondsSince1970;
}

// A NULL column, as in a hit never attempted, becomes nullopt instead of a date of 0.
std::optional<kw::Date> optionalDate(const kw::SQLiteStatement& row, int column) {
  if (row.columnIsNull(column)) return std::nullopt;
  return kw::Date{row.columnDouble(column)};
}

// Files that are not a store of ours: replaced. Anything else may pass (a lock, a full disk,
// permissions), and the hits in the file must survive it.
bool replaceable(const kw::Error& error) {
  // Within SQLite's domain only "not a database" and "corrupt" count, so busy, full, read-only or
  // cannot-open errors keep the file.
  if (error.domain == kw::kSQLiteErrorDomain) {
    return error.code == SQLITE_NOTADB || error.code == SQLITE_CORRUPT;
  }
  // Besides those, only the provider's own incompatible-store error allows the file to be
  // replaced.
  return error.domain == kTAGDataProviderErrorDomain && error.code == kTAGIncompatibleStoreError;
}

}  // namespace

// Built with new because the constructor is private. The observers capture only a weak_ptr, so the
// notification center never keeps the provider alive. The first open is queued before the pointer
// is returned, so it runs ahead of every operation requested through that pointer.
std::shared_ptr<TAGDataProvider> TAGDataProvider::make() {
  std::shared_ptr<TAGDataProvider> provider(new TAGDataProvider());
  std::weak_ptr<TAGDataProvider> weak = provider;
  auto onExit = [weak](const kw::Notification&) {
    if (auto self = weak.lock()) self->onExit();
  };
  // The observers are registered under provider.get(), the key the destructor removes them by.
  kw::NotificationCenter& center = kw::NotificationCenter::defaultCenter();
  center.addObserver(provider.get(), std::string(kw::UIApplicationWillResignActiveNotification),
                     nullptr, onExit);
  center.addObserver(provider.get(), std::string(kw::UIApplicationWillTerminateNotification),
                     nullptr, onExit);
  // The lambda holds a strong reference, so the provider lives at least until this first open has
  // run.
  TAGDispatchUtil::background([provider] { provider->openIfNeeded(); }, false);
  return provider;
}

TAGDataProvider::TAGDataProvider() = default;

// Unregisters both observers that make() added under this pointer.
TAGDataProvider::~TAGDataProvider() {
  kw::NotificationCenter::defaultCenter().removeObserver(this);
}

// --- operations ---------------------------------------------------------------------------

void TAGDataProvider::addHitWithURLString(std::string url) {
  // Stamped when asked, not when "TAGThread" gets to it.
  const double storedAt = now();
  // The lambda owns the moved URL and a shared_ptr to the provider, so neither the caller's string
  // nor the caller's pointer has to outlive the call.
  TAGDispatchUtil::background(
      [self = shared_from_this(), url = std::move(url), storedAt] {
        // If the store cannot be opened, change() logs a warning and this hit is not stored.
        self->change("addHitWithURLString", [&]() -> kw::Status {
          kw::Result<kw::SQLiteStatement*> insert =
              self->statement("INSERT INTO TAGHit (dispatchURL, timestamp) VALUES (?, ?)");
          // Each failed step returns its error at once, so change() never reaches the commit and
          // logs the failure through noteFailure().
          KW_RETURN_IF_ERROR(insert);
          KW_RETURN_IF_ERROR(insert.value()->bind(1, url));
          KW_RETURN_IF_ERROR(insert.value()->bind(2, storedAt));
          return insert.value()->run();
        });
      },
      false);
}

// Passes no cutoff, so fetch() leaves out the WHERE clause and returns hits whatever their retry
// state.
void TAGDataProvider::fetchHitsWithLimit(uint64_t limit, FetchCompletion completion) {
  TAGDispatchUtil::background(
      [self = shared_from_this(), limit, completion = std::move(completion)] {
        self->fetch(limit, std::nullopt, completion);
      },
      false);
}

void TAGDataProvider::fetchNotRecentlyAttemptedHitsWithLimit(uint64_t limit,
                                                             FetchCompletion completion) {
  // The cutoff is fixed when asked. For example, a request at 1000.0 gives 880.0: a hit last tried
  // at 880.0 qualifies, one at 880.5 does not.
  const double attemptedBefore = now() - kTAGRetryDelay;
  TAGDispatchUtil::background(
      [self = shared_from_this(), limit, attemptedBefore, completion = std::move(completion)] {
        self->fetch(limit, attemptedBefore, completion);
      },
      false);
}

// Deletes by hitId only. An id no longer in the table deletes nothing and is not an error.
void TAGDataProvider::deleteHits(std::vector<TAGHit> hits) {
  TAGDispatchUtil::background(
      [self = shared_from_this(), hits = std::move(hits)] {
        self->change("deleteHits", [&]() -> kw::Status {
          // One cached statement is rebound and run for each hit, all inside the single
          // transaction that change() opens.
          kw::Result<kw::SQLiteStatement*> remove =
              self->statement("DELETE FROM TAGHit WHERE hitId = ?");
          KW_RETURN_IF_ERROR(remove);
          for (const TAGHit& hit : hits) {
            KW_RETURN_IF_ERROR(remove.value()->bind(1, hit.hitId));
            KW_RETURN_IF_ERROR(remove.value()->run());
          }
          return kw::Status();
        });
      },
      false);
}

void TAGDataProvider::updateFailedHits(std::vector<TAGHit> hits) {
  // One time for the whole call, taken when asked; the first failure is kept.
  const double failedAt = now();
  TAGDispatchUtil::background(
      [self = shared_from_this(), hits = std::move(hits), failedAt] {
        self->change("updateFailedHits", [&]() -> kw::Status {
          kw::Result<kw::SQLiteStatement*> update = self->statement(
              "UPDATE TAGHit SET dispatchTime = COALESCE(dispatchTime, ?1), "
              "lastDispatchTime = ?1 WHERE hitId = ?2");
          KW_RETURN_IF_ERROR(update);
          for (const TAGHit& hit : hits) {
            KW_RETURN_IF_ERROR(update.value()->bind(1, failedAt));
            KW_RETURN_IF_ERROR(update.value()->bind(2, hit.hitId));
            KW_RETURN_IF_ERROR(update.value()->run());
          }
          return kw::Status();
        });
      },
      false);
}

// Queues an empty block and waits for it. Blocks run in order, so every block queued earlier has
// then run. Called on "TAGThread", it returns at once.
void TAGDataProvider::onExit() {
  // Every change commits as it runs, so waiting for the queued ones is the whole save.
  TAGDispatchUtil::background([] {}, true);
}

bool TAGDataProvider::isOpen() {
  bool open = false;
  // database_ is touched only on "TAGThread", so the read is done there and waited for.
  TAGDispatchUtil::background([&] { open = database_.has_value(); }, true);
  return open;
}

// --- on "TAGThread" -----------------------------------------------------------------------

void TAGDataProvider::change(const char* operation, const std::function<kw::Status()>& body) {
  // When the store cannot be opened, the change is dropped and hasHits_ keeps its last value.
  if (!openIfNeeded()) {
    TAGLog::warning(std::string("Hit store unavailable; ") + operation + " was not applied");
    return;
  }
  // The lambda called in place lets KW_RETURN_IF_ERROR leave the transaction's scope early. Its
  // single error result then goes to noteFailure().
  kw::Result<int64_t> count = [&]() -> kw::Result<int64_t> {
    kw::Result<kw::SQLiteTransaction> transaction = kw::SQLiteTransaction::begin(*database_);
    KW_RETURN_IF_ERROR(transaction);
    KW_RETURN_IF_ERROR(body());
    // The limits run after the body and in the same transaction. With maxHitCount 2000 and 2000
    // hits stored, the 2001st insert removes the single oldest hit before commit.
    KW_RETURN_IF_ERROR(deleteExcessHits());
    // The count is taken inside the transaction, so it equals what the commit makes lasting.
    kw::Result<int64_t> remaining = hitCount();
    KW_RETURN_IF_ERROR(remaining);
    KW_RETURN_IF_ERROR(transaction.value().commit());
    return remaining.value();
  }();
  if (!count.ok()) {
    noteFailure(operation, count.error());
    return;
  }
  // Reached only after a successful commit; a failed change leaves hasHits_ as it was.
  hasHits_.set(count.value() > 0);
}

void TAGDataProvider::fetch(uint64_t limit, std::optional<double> attemptedBefore,
                            const FetchCompletion& completion) {
  // Stays nullopt unless the read succeeds, so a closed store and a failed read look alike to the
  // completion. An empty table gives an empty vector.
  std::optional<std::vector<TAGHit>> found;
  if (openIfNeeded()) {
    kw::Result<std::vector<TAGHit>> hits = [&]() -> kw::Result<std::vector<TAGHit>> {
      std::string sql = std::string("SELECT ") + kHitColumns + " FROM TAGHit";
      // The retry filter is ?2 and the limit stays ?1, so one bind(1, …) below serves both query
      // forms.
      if (attemptedBefore) sql += " WHERE lastDispatchTime IS NULL OR lastDispatchTime <= ?2";
      // Ties on timestamp are broken by hitId, giving the same oldest-first order that
      // deleteExcessHits() trims in.
      sql += " ORDER BY timestamp ASC, hitId ASC LIMIT ?1";
      kw::Result<kw::SQLiteStatement*> select = statement(sql);
      KW_RETURN_IF_ERROR(select);
      kw::SQLiteStatement& rows = *select.value();
      // SQLite reads a negative limit as none.
      KW_RETURN_IF_ERROR(rows.bind(1, limit == 0 ? int64_t{-1} : static_cast<int64_t>(limit)));
      if (attemptedBefore) KW_RETURN_IF_ERROR(rows.bind(2, *attemptedBefore));
      std::vector<TAGHit> result;
      for (;;) {
        kw::Result<kw::SQLiteStatement::Step> step = rows.step();
        if (!step.ok()) {
          // The cached statement is reset on every way out, the error path included, so its next
          // use starts fresh.
          rows.reset();
          return step.error();
        }
        if (step.value() == kw::SQLiteStatement::Step::Done) break;
        TAGHit hit;
        hit.hitId = rows.columnInt64(0);
        hit.dispatchURL = rows.columnText(1);
        hit.timestamp = kw::Date{rows.columnDouble(2)};
        hit.dispatchTime = optionalDate(rows, 3);
        // A NULL retryCount leaves the TAGHit's own default in place.
        if (!rows.columnIsNull(4)) hit.retryCount = rows.columnInt64(4);
        hit.lastDispatchTime = optionalDate(rows, 5);
        result.push_back(std::move(hit));
      }
      rows.reset();
      return result;
    }();
    if (hits.ok()) {
      found = std::move(hits).value();
    } else {
      noteFailure("fetchHits", hits.error());
    }
  }
  // hasHits follows the whole store, never a filtered read: hits waiting out their retry
  // delay still count.
  if (database_) {
    kw::Result<int64_t> count = hitCount();
    if (count.ok()) hasHits_.set(count.value() > 0);
  } else {
    // With no connection, including one that noteFailure() has just closed for a damaged file, no
    // hits are reported.
    hasHits_.set(false);
  }
  // Runs on "TAGThread" on every path, with nullopt when the store was unavailable, so a caller
  // waiting on it always hears back.
  if (completion) completion(std::move(found));
}

// The age limit runs before the count limit, so the count trims only what the age left. For
// example, at now 3000000 with age 2592000, timestamps up to 408000 go; then with 2003 hits left
// and a limit of 2000, the 3 oldest go.
kw::Status TAGDataProvider::deleteExcessHits() {
  const double age = maxHitAge();
  if (age != 0) {
    kw::Result<kw::SQLiteStatement*> old = statement("DELETE FROM TAGHit WHERE timestamp <= ?");
    KW_RETURN_IF_ERROR(old);
    KW_RETURN_IF_ERROR(old.value()->bind(1, now() - age));
    KW_RETURN_IF_ERROR(old.value()->run());
  }
  const uint64_t most = maxHitCount();
  if (most != 0) {
    kw::Result<int64_t> count = hitCount();
    KW_RETURN_IF_ERROR(count);
    if (count.value() > static_cast<int64_t>(most)) {
      kw::Result<kw::SQLiteStatement*> oldest = statement(
          "DELETE FROM TAGHit WHERE hitId IN "
          "(SELECT hitId FROM TAGHit ORDER BY timestamp ASC, hitId ASC LIMIT ?)");
      KW_RETURN_IF_ERROR(oldest);
      // The LIMIT is the excess, count minus maximum, so the table ends exactly at the maximum.
      KW_RETURN_IF_ERROR(oldest.value()->bind(1, count.value() - static_cast<int64_t>(most)));
      KW_RETURN_IF_ERROR(oldest.value()->run());
    }
  }
  return kw::Status();
}

// count(*) always yields one row, so only a step error is checked before the column is read.
kw::Result<int64_t> TAGDataProvider::hitCount() {
  kw::Result<kw::SQLiteStatement*> count = statement("SELECT count(*) FROM TAGHit");
  KW_RETURN_IF_ERROR(count);
  kw::SQLiteStatement& row = *count.value();
  kw::Result<kw::SQLiteStatement::Step> step = row.step();
  if (!step.ok()) {
    row.reset();
    return step.error();
  }
  const int64_t value = row.columnInt64(0);
  row.reset();
  return value;
}

// Expects database_ to be open; every caller runs after openIfNeeded() has succeeded. The cache
// key is the exact SQL text, so fetch()'s two query forms are cached apart. std::map nodes do not
// move on insert, so the returned pointers stay valid until closeStore() clears the map.
kw::Result<kw::SQLiteStatement*> TAGDataProvider::statement(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return &found->second;
  kw::Result<kw::SQLiteStatement> prepared = database_->prepare(sql);
  KW_RETURN_IF_ERROR(prepared);
  auto inserted = statements_.emplace(sql, std::move(prepared).value());
  return &inserted.first->second;
}

void TAGDataProvider::noteFailure(const char* operation, const kw::Error& error) {
  TAGLog::error(std::string("Hit store error in ") + operation + ": " + error.description());
  // A file found damaged while in use is opened again (and so replaced) at the next
  // operation; other failures keep the connection.
  if (replaceable(error)) closeStore();
}

// Statements are cleared before the connection they were prepared on is released.
void TAGDataProvider::closeStore() {
  statements_.clear();
  database_.reset();
}

// At most two attempts. After a first failure that replaceable() accepts, the file and its
// journal, WAL and shared-memory files are removed and the open is tried once more. Any other
// failure, or a file that could not be removed, gives up until the next operation calls this
// again.
bool TAGDataProvider::openIfNeeded() {
  if (database_) return true;
  const std::string devicePath = TAGDispatchUtil::databaseFullPath(kTAGHitStoreFileName);
  for (int attempt = 0; attempt < 2; ++attempt) {
    kw::Result<kw::SQLiteDatabase> opened = tryOpen(devicePath);
    if (opened.ok()) {
      database_ = std::move(opened).value();
      kw::Result<int64_t> count = hitCount();
      // A failed count still leaves the store open, with no hits reported.
      hasHits_.set(count.ok() && count.value() > 0);
      return true;
    }
    const kw::Error& error = opened.error();
    if (attempt == 0 && replaceable(error)) {
      TAGLog::warning("Replacing unreadable hit store " + devicePath + ": " + error.description());
      bool removed = true;
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        kw::Status gone = kw::FileManager::removeItem(devicePath + suffix);
        // A file that is already absent counts as removed; any other removal error stops the
        // replacement.
        if (!gone.ok() && gone.error().code != kw::kFileNoSuchFileError) removed = false;
      }
      if (removed) continue;
    }
    TAGLog::error("Cannot open hit store " + devicePath + ": " + error.description());
    return false;
  }
  return false;
}

// Creates the Library folder first, so a first launch can create the file. It then maps the device
// path to a host path, opens, checks and migrates, returning each failure for openIfNeeded() to
// sort.
kw::Result<kw::SQLiteDatabase> TAGDataProvider::tryOpen(const std::string& devicePath) {
  KW_RETURN_IF_ERROR(kw::FileManager::createDirectory(kw::libraryDirectory()));
  kw::Result<std::filesystem::path> host = kw::DeviceRoot::hostPath(devicePath);
  KW_RETURN_IF_ERROR(host);
  kw::Result<kw::SQLiteDatabase> database = kw::SQLiteDatabase::open(host.value());
  KW_RETURN_IF_ERROR(database);
  // Set before the first read, so the page check and the migration also wait up to 200 ms for
  // another connection's lock.
  database.value().setBusyTimeout(kBusyTimeoutMilliseconds);
  // A file that is not a database opens and fails at its first read; one whose pages are
  // damaged may even read its schema, so its pages are checked.
  KW_RETURN_IF_ERROR(database.value().quickCheck());
  // Runs after the page check, so a damaged file is rejected before any migration writes to it.
  KW_RETURN_IF_ERROR(TAGModel::migrateToCurrentVersion(database.value()));
  return database;
}
