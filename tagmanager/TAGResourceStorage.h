// TAGResourceStorage: what a container needs of its saved copy and its bundle defaults
// (TAGResourceStorageImpl is the implementation; tests give containers their own).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tagmanager/TAGExpandedResource.h"
#include "tagmanager/TAGLoadCallback.h"
#include "tagmanager/proto/tagmanager.pb.h"

using TAGDiskLoadCallbackPtr = std::shared_ptr<TAGLoadCallback<TAGPResourceWithMetadata>>;

class TAGResourceStorage {
 public:
  virtual ~TAGResourceStorage() = default;
  // Reads the saved copy in the background and reports to loadCallback() on the main queue.
  virtual void loadResourceFromDiskInBackground() = 0;
  // Replaces the saved copy in the background; saves of one storage run in order.
  virtual void saveResourceToDiskInBackground(const TAGPResourceWithMetadata& resource) = 0;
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
