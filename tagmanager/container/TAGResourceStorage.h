// TAGResourceStorage: what a container needs of its saved copy and its bundle defaults
// (TAGResourceStorageImpl is the implementation; tests give containers their own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/proto/tagmanager.pb.h"
#include "tagmanager/resource/TAGExpandedResource.h"

using TAGDiskLoadCallbackPtr = std::shared_ptr<TAGLoadCallback<TAGPResourceWithMetadata>>;

// A supplemented resource (TAGPSupplementedResource) held in parts that stay in the messages
// the loads delivered, shared and never copied: how a container keeps its last loaded
// resource, and what a save writes.
struct TAGSupplementedResourceParts {
  using Supplementals = google::protobuf::RepeatedPtrField<TAGPSupplemental>;

  std::shared_ptr<const TAGPResource> resource;        // null: none
  std::shared_ptr<const Supplementals> supplementals;  // null: none
  std::optional<std::string> fingerprint;

  // The bytes of the saved record (TAGPResourceWithMetadata) of these parts: `timeStamp`, an
  // empty resource and these parts as the supplemented resource, as the record's own
  // serialisation writes them.
  std::string serializedRecord(int64_t timeStamp) const;
};

class TAGResourceStorage {
 public:
  virtual ~TAGResourceStorage() = default;
  // Reads the saved copy in the background and reports to loadCallback() on the main queue.
  virtual void loadResourceFromDiskInBackground() = 0;
  // Replaces the saved copy in the background with the record of `parts` stamped
  // `timeStamp`; saves of one storage run in order. The record is written from the shared
  // parts, without a copy of the resource.
  virtual void saveResourceToDiskInBackground(int64_t timeStamp,
                                              TAGSupplementedResourceParts parts) = 0;
  // Bundle defaults, read on the calling thread; nullopt / null when absent or unusable.
  virtual std::optional<TAGPResource> loadResourceFromContainerFile(
      const std::string& containerId) = 0;
  virtual TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(
      const std::string& containerId) = 0;
  virtual TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(
      const std::string& containerId) = 0;
  virtual TAGDiskLoadCallbackPtr loadCallback() const = 0;
  virtual void setLoadCallback(TAGDiskLoadCallbackPtr callback) = 0;
};
