// Thread-safe: callable from any thread; all database work runs on the store's serial queue.
//
// TAGDataLayerPersistentStoreImpl: keeps the data-layer values pushed with a lifetime in an
// SQLite file ("dadoza_tagmanager.db" in the application's Library folder), so that they
// survive a restart until they expire. Each operation runs on the store's serial queue, opens
// the database, works and closes it again; nothing stays open between operations, and a
// failed open is tried again by the next operation.
//
// Table "datalayer": "ID" (row number, higher is newer), "key" (the dotted key, kept as its
// bytes so that a key that reads as a number is not rewritten), "value" (the value's archive,
// TAGDataLayerValueArchive.h: every value comes back exactly), "expires" (milliseconds since
// 1970). A key may have
// several rows; loads return them in "ID" order, so the newest is merged last.
//
// Every save (expiry, making room, its inserts) is one transaction, as is the expiry of a
// load, so a process killed mid-save keeps all or none of one save's entries. "Now" is the
// installed Clock's wall time; lifetimes saturate at the largest 64-bit millisecond value.
// A row whose archive cannot be decoded is skipped and deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStore.h"

class TAGDataLayerPersistentStoreImpl final
    : public TAGDataLayerPersistentStore,
      public std::enable_shared_from_this<TAGDataLayerPersistentStoreImpl> {
 public:
  static constexpr const char* kDatabaseName = "dadoza_tagmanager.db";
  static constexpr uint32_t kDefaultMaxNumStoredItems = 2000;

  // "dadoza_tagmanager.db", at most 2000 rows kept by a save, a new serial queue.
  static std::shared_ptr<TAGDataLayerPersistentStoreImpl> init();
  // `databaseName` is a file name inside the Library folder. The queue runs the database
  // work and must be serial. Nothing is opened yet.
  static std::shared_ptr<TAGDataLayerPersistentStoreImpl> initWithDatabaseName(
      std::string databaseName, uint32_t maxNumStoredItems,
      std::shared_ptr<kw::DispatchQueue> operationQueue);

  TAGDataLayerPersistentStoreImpl(std::string databaseName, uint32_t maxNumStoredItems,
                                  std::shared_ptr<kw::DispatchQueue> operationQueue);
  ~TAGDataLayerPersistentStoreImpl() override;
  TAGDataLayerPersistentStoreImpl(const TAGDataLayerPersistentStoreImpl&) = delete;
  TAGDataLayerPersistentStoreImpl& operator=(const TAGDataLayerPersistentStoreImpl&) = delete;

  const std::string& databaseName() const { return databaseName_; }
  // The device path of the database file.
  std::string databasePath() const;
  uint64_t maxNumStoredItems() const { return maxNumStoredItems_.load(); }
  void setMaxNumStoredItems(uint64_t maxNumStoredItems) {
    maxNumStoredItems_.store(maxNumStoredItems);
  }
  const std::shared_ptr<kw::DispatchQueue>& operationQueue() const { return operationQueue_; }

  // Archives every value on the calling thread (a value that cannot be archived raises the
  // kw::Exception "NSInvalidArgumentException" before anything is queued), then queues the
  // save.
  void saveKeyValues(const std::vector<TAGKeyValue>& keyValues, uint64_t lifetimeInMillis) override;
  // Queues the load; the callback runs on the queue with every live entry (none when the
  // database cannot be opened).
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) override;
  // Queues the deletion of the key `prefix` and of every key that begins, byte for byte,
  // with `prefix` and ".".
  void clearKeysWithPrefix(const std::string& prefix) override;

  // The archive of one value (TAGDataLayerValueArchive), or the value of an archive
  // (nullopt when it cannot be decoded).
  static kw::Result<kw::Data> serialize(const kw::Value& value);
  static std::optional<kw::Value> unserialize(const kw::Data& serialized);

 private:
  bool openDatabaseAndInitStatements();
  void closeDatabase();
  bool tablePresent(std::string_view tableName);
  // Creates the data-layer table; logs and answers false when that fails.
  bool createTable();
  std::optional<kw::SQLiteStatement> prepareSql(std::string_view sql, std::string_view description);

  void saveSingleThreaded(const std::vector<TAGKeyAndSerialized>& entries,
                          uint64_t lifetimeInMillis);
  std::vector<TAGKeyValue> loadSingleThreaded();
  void clearKeysWithPrefixSingleThreaded(const std::string& prefix);

  void deleteEntriesOlderThan(int64_t timeInMillis);
  void makeRoomForEntries(int64_t count);
  std::vector<int64_t> peekEntryIds(int64_t maxEntries);
  void deleteEntries(const std::vector<int64_t>& entryIds);
  int64_t numStoredEntries();
  void writeEntriesToDatabase(const std::vector<TAGKeyAndSerialized>& entries, int64_t expireTime);
  static double currentTimeInMilliseconds();

  const std::string databaseName_;
  std::atomic<uint64_t> maxNumStoredItems_;
  const std::shared_ptr<kw::DispatchQueue> operationQueue_;

  // Touched only on the queue, while an operation works.
  std::optional<kw::SQLiteDatabase> database_;
  std::optional<kw::SQLiteStatement> insertAnEntryStmt_;
  std::optional<kw::SQLiteStatement> queryNumberEntriesStmt_;
  std::optional<kw::SQLiteStatement> queryAllEntriesStmt_;
  std::optional<kw::SQLiteStatement> queryEntryIdsStmt_;
  std::optional<kw::SQLiteStatement> deleteOlderThanStmt_;
  // The last failure to prepare, for the messages that name it.
  kw::Error lastError_;
};
