// CLSUserDefaults: the crash reporter's own small persistent key-value store (the install
// identifier, the install-event flag, the usage-analytics bookkeeping), kept in the property
// list "<Application Support>/com.durodezazar/CLSUserDefaults.plist" instead of the
// application's user defaults.
//
// Thread-safe: every read and change of the values runs on the serial access queue
// "com.durodezazar.CLSUserDefaults.access", every file access on the serial io queue
// "com.durodezazar.CLSUserDefaults.io"; the access queue is taken first, the io queue inside it
// or after it, never the other way round. Calls block until their work has run, and must not
// be made from either queue. Changes reach the disk only through synchronize(), which
// replaces the file atomically: a process killed at any moment leaves the old file or the
// new one, whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

class CLSUserDefaults {
 public:
  // The process-wide store, made on first use; it starts loading its file at once, and calls
  // made meanwhile wait for the load.
  static std::shared_ptr<CLSUserDefaults> standardUserDefaults() { return shared_.instance(); }
  // Drops the process-wide store so the next call makes a new one that reads the file again
  // (tests). Calls on the old store still work.
  static void resetForTesting() { shared_.resetForTesting(); }

  CLSUserDefaults();
  ~CLSUserDefaults();
  CLSUserDefaults(const CLSUserDefaults&) = delete;
  CLSUserDefaults& operator=(const CLSUserDefaults&) = delete;

  // The stored value, or null.
  kw::Value objectForKey(std::string_view key) const;
  // The stored value when it is a text, else nullopt.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // The stored value's truth when it is a number or boolean, else false.
  bool boolForKey(std::string_view key) const;
  // Stores a value; a null value removes the key.
  void setObject(kw::Value value, std::string_view key);
  void setString(std::optional<std::string> value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void removeObjectForKey(std::string_view key);
  void removeAllObjects();
  kw::Dictionary dictionaryRepresentation() const;

  // Writes the values to the file (creating its folder). True when the file was written.
  bool synchronize();
  // The dictionary in the file, or nullopt when there is none, it is damaged or not a
  // dictionary. A folder standing where the file belongs is removed.
  std::optional<kw::Dictionary> loadDictionaryFromDisk() const;
  // Copies each of `keys` that the application's user defaults hold; when any was copied,
  // saves this store and then removes every one of `keys` from the application's defaults.
  void migrateFromNSUserDefaults(const std::vector<std::string>& keys);

  // Device paths of the folder and the file.
  std::string directoryPath() const;
  std::string filePath() const;

 private:
  static kw::Singleton<CLSUserDefaults> shared_;

  std::optional<kw::Dictionary> loadFile(const std::string& file) const;

  std::shared_ptr<kw::DispatchQueue> accessQueue_;
  std::shared_ptr<kw::DispatchQueue> ioQueue_;
  // Touched only on the access queue.
  std::string directoryPath_;
  std::string filePath_;
  kw::Dictionary data_;
};
