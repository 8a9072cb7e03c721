// TAGResourceStorageImpl: one container's saved copy on disk and its bundle defaults.
//
// The saved copy is "resource_<containerId>" in applicationSupportDirectory() +
// "/Dadoza/TagManager": the serialised TAGPResourceWithMetadata of the last download. A save
// writes a temporary file in the same folder, flushes it and renames it over the old one, so
// the file is always the old record whole or the new one whole; a failed save leaves the old
// one. Reads and saves of one storage run in order on a serial queue of their own, where a
// saved copy read is also parsed and its resource expanded and a save's record is serialised
// from the parts it shares; their results are delivered on the main queue.
//
// Bundle defaults are looked up in the main bundle by the container identifier: the binary
// resource (the identifier as the whole file name), then "<id>.plist", then "<id>.json".
//
// Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/container/TAGResourceStorage.h"

class TAGResourceStorageImpl final : public TAGResourceStorage,
                                     public std::enable_shared_from_this<TAGResourceStorageImpl> {
 public:
  static constexpr const char* kSavedFilePrefix = "resource_";

  static std::shared_ptr<TAGResourceStorageImpl> initWithContainerId(std::string containerId);
  explicit TAGResourceStorageImpl(std::string containerId);

  void loadResourceFromDiskInBackground() override;
  void saveResourceToDiskInBackground(int64_t timeStamp,
                                      TAGSupplementedResourceParts parts) override;
  // `resultBlock` (may be empty) receives the outcome of the save on the main queue.
  void saveResourceToDiskInBackground(int64_t timeStamp, TAGSupplementedResourceParts parts,
                                      std::function<void(bool)> resultBlock);

  // The saved copy, read on the calling thread: failure 1 when there is none (or the
  // container is previewed, or the folder cannot be made), 2 when it cannot be read or
  // parsed or lacks required fields. Sends the load callback startLoad first.
  TAGTypeOrFailure<TAGPResourceWithMetadata> loadResourceFromDisk();
  // Replaces the saved copy on the calling thread; false (after a warning) when it could not.
  bool saveResourceToDisk(const TAGPResourceWithMetadata& resource);
  // The same with the record's bytes.
  bool saveRecordBytesToDisk(const std::string& bytes);

  std::optional<TAGPResource> loadResourceFromContainerFile(
      const std::string& containerId) override;
  TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(const std::string& containerId) override;
  TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(const std::string& containerId) override;

  // Returns when the reads and saves asked for so far have run (their results may still be on
  // their way to the main queue). Not on the storage's own queue.
  void waitUntilIdle() {
    queue_->sync([] {});
  }

  TAGDiskLoadCallbackPtr loadCallback() const override;
  void setLoadCallback(TAGDiskLoadCallbackPtr callback) override;

  const std::string& containerId() const { return containerId_; }
  // The device path of the saved copy (its folder is made when needed).
  std::string resourceFilename() const;
  // The folder of saved copies, made with its parents when missing. Throws the kw::Exception
  // "UnableToCreateDataDirectory" (after an error line) when it cannot be made.
  static std::string dataPath();

 private:
  const std::string containerId_;
  const std::shared_ptr<kw::DispatchQueue> queue_;
  mutable kw::Mutex lock_;
  TAGDiskLoadCallbackPtr loadCallback_ KW_GUARDED_BY(lock_);
};
