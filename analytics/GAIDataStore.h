// GAIDataStore: the hits that wait to be sent, and four long-lived values of the tracker
// (client identifier, hashed advertising identifier, its change count and change time), kept
// across launches in two SQLite files in the application's Library folder:
// "dadozaanalytics-v3.sql" (the current store: hits) and "dadozaanalytics-v2.sql" (the old
// store: the four values, and hits of the earlier format still waiting to be sent).
//
// Each store behaves as a context over its file: added and deleted hits are changes held in
// an open transaction until save() commits them, and reads see those changes. Hits are read
// and deleted from the old store while it still holds any (they go out first), otherwise from
// the current one; new hits always go into the current store. At most maxHitCount() hits are
// kept: every save that has changes drops the oldest beyond it.
//
// Thread-safe: all store work runs on the analytics thread "GAIThread", handed in by whoever
// makes the store; calls from other threads wait for it there. The first operation opens both
// files (set-up); when that fails, operations are skipped and answer kGAIDataStoreUnavailable,
// and the files are not tried again, unless they were only held locked by another connection:
// then the next operation tries again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {
class Thread;
}

inline constexpr const char* kGAIDataStoreFileName = "dadozaanalytics-v3.sql";
inline constexpr const char* kGAIDataStoreOldFileName = "dadozaanalytics-v2.sql";
inline constexpr const char* kGAISQLiteErrorDomain = "NSSQLiteErrorDomain";
// The failure of every operation of a store whose files could not be opened (logged once, at
// set-up).
inline constexpr const char* kGAIDataStoreErrorDomain = "GAIDataStoreErrorDomain";
inline constexpr int64_t kGAIDataStoreUnavailable = 1;

bool GAIDataStoreIsUnavailable(const kw::Status& status);
// Logs a failed operation the way the store logs its own ("Datastore error: ..."); nothing for
// success or an unavailable store.
void GAIDataStoreLogFailure(const kw::Status& status);

class GAIDataStore {
 public:
  // A new store object (each call makes one) working on `thread`; its files open on first use.
  static std::shared_ptr<GAIDataStore> dataStore(kw::Thread& thread);
  // The device path of a store file in the application's Library folder.
  static std::string databaseFullPath(std::string_view fileName);
  // "file://" + databaseFullPath(fileName).
  static std::string databaseFullURL(std::string_view fileName);

  explicit GAIDataStore(kw::Thread& thread);
  ~GAIDataStore();
  GAIDataStore(const GAIDataStore&) = delete;
  GAIDataStore& operator=(const GAIDataStore&) = delete;

  // Stores a hit record ({"timestamp": date, "parameters": dictionary}); "timestamp" becomes
  // now when missing. On disk after the next save(). Failures are logged.
  void addHit(const kw::Dictionary& hit);
  // The operations below hand their failure to the caller, who logs it or not.
  // Up to `limit` (0: all) oldest hit records of the store being read, each with
  // "timestamp", "parameters" and "objectID".
  kw::Result<std::vector<kw::Dictionary>> fetchHitsWithLimit(uint64_t limit);
  // Deletes the hits with these "objectID" values from the store being read. Fails when one
  // could not be found or deleted (the others are still deleted).
  kw::Status deleteHitsWithIds(const std::vector<kw::Value>& ids);
  // Deletes every hit of both stores.
  kw::Status deleteAllHits();
  // Stored hits (both stores while the old one is read).
  kw::Result<int64_t> hitCount();
  // Trims to maxHitCount() and commits both stores' changes.
  kw::Status save();

  uint64_t maxHitCount() const;
  // 0 means no limit.
  void setMaxHitCount(uint64_t count);

  // The stored values. Each getter first waits for earlier work on the analytics thread
  // (set-up included); clientId() stops waiting once it has a value. Setters keep the value at
  // once and store it through the analytics thread.
  std::string clientId() const;
  void setClientId(std::string clientId);
  std::optional<std::string> hashedIdfa() const;
  void setHashedIdfa(std::optional<std::string> hashedIdfa);
  int64_t idfaChangeCount() const;
  void setIdfaChangeCount(int64_t count);
  // Seconds since 1970; 0 when never set.
  double lastChangeTimeStamp() const;
  void setLastChangeTimeStamp(double seconds);

  // Saves (failures logged); called on the application's will-resign-active and
  // will-terminate notifications.
  void onExit();
  // True once both stores are open.
  bool isSetUp() const;
  // True while hits are read from the old store.
  bool readsOldStore() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};
