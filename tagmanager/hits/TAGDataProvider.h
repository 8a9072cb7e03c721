// TAGDataProvider: the persistent queue of pixel hits, an SQLite store in "DUZ.sql" in the
// user's Library folder (schema from TAGModel). Every operation runs on the dispatcher thread
// "TAGThread", in the order requested, and every change is one transaction that also applies
// the two limits: at most maxHitCount() hits (the oldest go first) and none older than
// maxHitAge() seconds; 0 switches a limit off. hasHits() tells whether the store holds hits,
// by its full count after each operation.
//
// The store opens on "TAGThread" right after creation, and again at the next operation while
// it is not open. Only a file that is not a database (or whose table matches no model version)
// is replaced by an empty store; any other failure to open (busy, locked, permissions, I/O)
// leaves the file and its hits alone. A store of the earlier model version is migrated in
// place.
//
// Thread-safe: operations may be requested from any thread; completions run on "TAGThread".
// onExit() is the only operation that waits; it runs on the application's will-resign-active
// and will-terminate notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Observable.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "tagmanager/hits/TAGHit.h"

inline constexpr const char* kTAGHitStoreFileName = "DUZ.sql";
inline constexpr uint64_t kTAGDefaultMaxHitCount = 2000;
inline constexpr double kTAGDefaultMaxHitAge = 2592000.0;  // 30 days
// A hit is tried again no sooner than this after a failed attempt.
inline constexpr double kTAGRetryDelay = 120.0;

class TAGDataProvider : public std::enable_shared_from_this<TAGDataProvider> {
 public:
  // The hits found, oldest first; nullopt when the store is not open or the read failed.
  using FetchCompletion = std::function<void(std::optional<std::vector<TAGHit>> hits)>;

  // A provider over "DUZ.sql", opening it on "TAGThread" and observing the application's
  // exit notifications.
  static std::shared_ptr<TAGDataProvider> make();
  ~TAGDataProvider();
  TAGDataProvider(const TAGDataProvider&) = delete;
  TAGDataProvider& operator=(const TAGDataProvider&) = delete;

  bool hasHits() const { return hasHits_.get(); }
  // Set on "TAGThread" after every operation that reached the store.
  kw::Observable<bool>& hasHitsObservable() { return hasHits_; }

  uint64_t maxHitCount() const { return maxHitCount_.load(); }
  void setMaxHitCount(uint64_t count) { maxHitCount_.store(count); }
  double maxHitAge() const { return maxHitAge_.load(); }
  void setMaxHitAge(double seconds) { maxHitAge_.store(seconds); }

  // Stores a hit stamped now. Returns at once.
  void addHitWithURLString(std::string url);
  // Up to `limit` (0: all) hits, oldest first, to `completion`. Returns at once.
  void fetchHitsWithLimit(uint64_t limit, FetchCompletion completion);
  // The same, of the hits never attempted or last attempted at least 120 s ago.
  void fetchNotRecentlyAttemptedHitsWithLimit(uint64_t limit, FetchCompletion completion);
  // Deletes these hits. Returns at once.
  void deleteHits(std::vector<TAGHit> hits);
  // Marks these hits failed now: the first failure is kept, the latest moves. Returns at once.
  void updateFailedHits(std::vector<TAGHit> hits);
  // Waits until every operation requested before it has reached the file.
  void onExit();

  // Waits for earlier operations, then tells whether the store is open (tests, diagnostics).
  bool isOpen();

 private:
  TAGDataProvider();
  // All below run on "TAGThread".
  bool openIfNeeded();
  kw::Result<kw::SQLiteDatabase> tryOpen(const std::string& devicePath);
  // One change in one transaction, the limits applied; hasHits from the full count after.
  void change(const char* operation, const std::function<kw::Status()>& body);
  void fetch(uint64_t limit, std::optional<double> attemptedBefore,
             const FetchCompletion& completion);
  kw::Status deleteExcessHits();
  kw::Result<int64_t> hitCount();
  kw::Result<kw::SQLiteStatement*> statement(const std::string& sql);
  void noteFailure(const char* operation, const kw::Error& error);
  void closeStore();

  kw::Observable<bool> hasHits_{false};
  std::atomic<uint64_t> maxHitCount_{kTAGDefaultMaxHitCount};
  std::atomic<double> maxHitAge_{kTAGDefaultMaxHitAge};
  // "TAGThread" only.
  std::optional<kw::SQLiteDatabase> database_;
  std::map<std::string, kw::SQLiteStatement> statements_;
};
