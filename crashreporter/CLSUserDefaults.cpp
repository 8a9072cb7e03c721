/*
 * Keeps an in-memory dictionary guarded by a serial access queue and mirrors it to a property-list
 * file through a second serial io queue. The constructor queues the file load first, so every
 * getter and setter, each of which syncs on the access queue, runs after the load. Writes only
 * change memory; synchronize snapshots the dictionary on the access queue, then writes the
 * snapshot on the io queue. migrateFromNSUserDefaults moves keys from the application's defaults
 * and deletes them there only after a successful write.
 */
#include "crashreporter/CLSUserDefaults.h"

#include <mutex>

#include "crashreporter/setup/CLSDebugLog.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/FileManager.h"
#include "platform/device/PropertyListFile.h"
#include "platform/device/UserDefaults.h"

namespace {

std::mutex gSharedMutex;
std::shared_ptr<CLSUserDefaults> gShared;

void debugLog(const std::string& line) {
  CLSDebugLog(line.c_str());
}

}  // namespace

std::shared_ptr<CLSUserDefaults> CLSUserDefaults::standardUserDefaults() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  // Created lazily under the mutex, so concurrent first callers get the same store.
  if (!gShared) gShared = std::make_shared<CLSUserDefaults>();
  return gShared;
}

void CLSUserDefaults::resetStandardUserDefaultsForTesting() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  gShared.reset();
}

CLSUserDefaults::CLSUserDefaults()
    : accessQueue_(kw::DispatchQueue::serial("com.durodezazar.CLSUserDefaults.access")),
      ioQueue_(kw::DispatchQueue::serial("com.durodezazar.CLSUserDefaults.io")) {
  // Runs before anything else on the access queue, so every later call sees the loaded file.
  accessQueue_->async([this] {
    directoryPath_ = kw::applicationSupportDirectory() + "/com.durodezazar";
    filePath_ = directoryPath_ + "/CLSUserDefaults.plist";
    debugLog("[Durodezazar] CLSUserDefaults: Using CLSUserDefaults path: " + filePath_);
    // loadFile syncs on the io queue from inside the access queue; no code here takes the two
    // queues in the opposite order.
    if (std::optional<kw::Dictionary> loaded = loadFile(filePath_)) {
      data_ = std::move(*loaded);
      debugLog("[Durodezazar] CLSUserDefaults: Loaded succesfully");
    } else {
      // A missing, damaged or non-dictionary file leaves the store empty, and the next synchronize
      // overwrites that file.
      data_.clear();
      debugLog("[Durodezazar] CLSUserDefaults: Creating empty CLSUserDefaults");
    }
  });
}

std::string CLSUserDefaults::directoryPath() const {
  std::string path;
  accessQueue_->sync([&] { path = directoryPath_; });
  return path;
}

std::string CLSUserDefaults::filePath() const {
  std::string path;
  accessQueue_->sync([&] { path = filePath_; });
  return path;
}

kw::Value CLSUserDefaults::objectForKey(std::string_view key) const {
  kw::Value value;
  accessQueue_->sync([&] {
    auto found = data_.find(key);
    // A missing key leaves the default-constructed, null value.
    if (found != data_.end()) value = found->second;
  });
  return value;
}

std::optional<std::string> CLSUserDefaults::stringForKey(std::string_view key) const {
  kw::Value value = objectForKey(key);
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

bool CLSUserDefaults::boolForKey(std::string_view key) const {
  kw::Value value = objectForKey(key);
  // Only numbers count, so a stored text such as "YES" gives false.
  if (!value.isNumber()) return false;
  return value.boolValue();
}

void CLSUserDefaults::setObject(kw::Value value, std::string_view key) {
  accessQueue_->sync([&] {
    // A null value means removal, which is how setString(nullopt) and removeObjectForKey delete a
    // key.
    if (value.isNull()) {
      auto found = data_.find(key);
      if (found != data_.end()) data_.erase(found);
    } else {
      // An existing key is overwritten.
      data_.insert_or_assign(std::string(key), std::move(value));
    }
  });
}

void CLSUserDefaults::setString(std::optional<std::string> value, std::string_view key) {
  setObject(value ? kw::Value(std::move(*value)) : kw::Value(), key);
}

void CLSUserDefaults::setBool(bool value, std::string_view key) {
  setObject(kw::Value(value), key);
}

void CLSUserDefaults::removeObjectForKey(std::string_view key) {
  setObject(kw::Value(), key);
}

void CLSUserDefaults::removeAllObjects() {
  accessQueue_->sync([&] { data_.clear(); });
}

kw::Dictionary CLSUserDefaults::dictionaryRepresentation() const {
  kw::Dictionary copy;
  accessQueue_->sync([&] { copy = data_; });
  return copy;
}

CLSUserDefaults::~CLSUserDefaults() {
  // The start-up load refers to this object: let it finish first.
  accessQueue_->sync([] {});
}

// filePath() syncs on the access queue and returns before loadFile takes the io queue.
std::optional<kw::Dictionary> CLSUserDefaults::loadDictionaryFromDisk() const {
  return loadFile(filePath());
}

std::optional<kw::Dictionary> CLSUserDefaults::loadFile(const std::string& file) const {
  std::optional<kw::Dictionary> result;
  ioQueue_->sync([&] {
    if (!kw::FileManager::fileExists(file)) {
      debugLog("[Durodezazar] CLSUserDefaults: stored file not found");
      return;
    }
    // The folder is removed but nullopt is still returned, so the store starts empty instead of
    // retrying the read.
    if (kw::FileManager::isDirectory(file)) {
      debugLog(
          "[Durodezazar] CLSUserDefaults: found directory where file expected. Removing "
          "conflicting directory");
      if (kw::Status removed = kw::FileManager::removeItem(file); !removed.ok()) {
        debugLog("[Durodezazar] CLSUserDefaults: error removing conflicting directory: {error = " +
                 removed.error().description() + "}");
      }
      return;
    }
    kw::Result<kw::Value> read = kw::readPropertyListFile(file);
    // A readable file whose root is an array or a scalar counts as unreadable.
    const kw::Dictionary* values = read ? read.value().asDictionary() : nullptr;
    if (values == nullptr) {
      debugLog("[Durodezazar] CLSUserDefaults: failed to read existing file");
      return;
    }
    result = *values;
  });
  return result;
}

bool CLSUserDefaults::synchronize() {
  kw::Dictionary copy;
  std::string directory;
  std::string file;
  // The snapshot is taken and the access queue released before any disk work, so readers and
  // writers are not held up by the write; changes made after this point are not in this file.
  accessQueue_->sync([&] {
    copy = data_;
    directory = directoryPath_;
    file = filePath_;
  });
  bool written = false;
  ioQueue_->sync([&] {
    if (!kw::FileManager::isDirectory(directory)) {
      // A failure here is only logged; the write below is attempted anyway and reports the
      // outcome.
      if (kw::Status created = kw::FileManager::createDirectory(directory, true); !created.ok()) {
        debugLog("[Durodezazar] CLSUserDefaults: failed to create directory with error:" +
                 created.error().description());
      }
    }
    // Written to a temporary file, flushed and renamed over the old one. The platform's
    // file-protection classes have no counterpart here, so none is set afterwards.
    if (!kw::writePropertyListFile(file, kw::Value(std::move(copy))).ok()) {
      debugLog(
          "[Durodezazar] CLSUserDefaults: Unable to open CLSUserDefaults file for writing at "
          "path " +
          file);
      return;
    }
    written = true;
  });
  return written;
}

void CLSUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
  kw::UserDefaults& application = kw::UserDefaults::standard();
  bool copied = false;
  for (const std::string& key : keys) {
    kw::Value value = application.objectForKey(key);
    // Keys the application never set are skipped and do not count as copied.
    if (value.isNull()) continue;
    setObject(std::move(value), key);
    debugLog("[Durodezazar] CLSUserDefaults: Copied key '" + key + "' from NSUserDefaults");
    copied = true;
  }
  if (!copied) return;
  debugLog(
      "[Durodezazar] Found existing Durodezazar data in NSUserDefaults. Migrating to "
      "CLSUserDefaults");
  // Until the store is on disk the application's copy is the only lasting one: keep it.
  if (!synchronize()) return;
  // Every listed key is removed, including ones that were absent and skipped above.
  for (const std::string& key : keys) application.removeObjectForKey(key);
  application.synchronize();
}
