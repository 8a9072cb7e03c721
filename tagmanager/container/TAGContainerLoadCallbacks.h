// The two load callbacks of a container: TAGDiskLoadCallback applies the saved copy read
// from disk, TAGNetworkLoadCallback each download; both schedule the next network load and
// relay the outcome to the application's (or an open policy's) TAGContainerCallback.
//
// Schedule (milliseconds): a saved copy applied → 12 hours after its time stamp (at once if
// that has passed, at most 12 hours); no usable saved copy while default → at once; network
// success → 12 hours; network failure → 1 hour.
//
// An answer that cannot be used never replaces what the container has: a download whose
// resource fails expansion is failure 3 (refresh failure 4, retried in 1 hour) and leaves
// resource, fingerprint and saved file as they were; a saved copy that fails is disk failure
// 2. After the container's close every outcome is dropped.
//
// Locks: state changes under the container's lock; supplementals, saves, schedules and
// reports come after it is released. Outcomes arrive on the main thread, prepared: applying
// one swaps the runtime in, and the container keeps the loaded message's parts, not copies.
// What the runtime and parts replace is let go on a background queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/proto/tagmanager.pb.h"

class TAGContainer;

class TAGDiskLoadCallback final : public TAGLoadCallback<TAGPResourceWithMetadata> {
 public:
  TAGDiskLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                      std::weak_ptr<TAGContainer> container)
      : callback_(std::move(callback)), container_(std::move(container)) {}

  // The saved record with the resource it carries (that of its supplemented resource when it
  // has one, else its plain resource) prepared, on the calling thread. `bytes` is the size of
  // the file it was read from.
  static TAGLoaded<TAGPResourceWithMetadata> prepare(
      std::shared_ptr<const TAGPResourceWithMetadata> saved, const std::string& containerId,
      size_t bytes);

  void startLoad() override;
  void onSuccess(const TAGLoaded<TAGPResourceWithMetadata>& saved) override;
  // prepare() of a copy of `saved`, then onSuccess().
  void onSuccess(const TAGPResourceWithMetadata& saved);
  void onFailure(int64_t failure) override;
  // Later outcomes are reported to nobody.
  void close();
  static int32_t failureToRefreshFailure(int64_t failure);

 private:
  std::shared_ptr<TAGContainerCallback> callback_;  // under the container's lock
  const std::weak_ptr<TAGContainer> container_;
};

class TAGNetworkLoadCallback final : public TAGLoadCallback<TAGPSupplementedResource> {
 public:
  TAGNetworkLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                         std::weak_ptr<TAGContainer> container)
      : callback_(std::move(callback)), container_(std::move(container)) {}

  // The downloaded answer with its resource prepared, on the calling thread. `bytes` is the
  // size of the answer as it came.
  static TAGLoaded<TAGPSupplementedResource> prepare(
      std::shared_ptr<const TAGPSupplementedResource> answer, const std::string& containerId,
      size_t bytes);

  void startLoad() override;
  void onSuccess(const TAGLoaded<TAGPSupplementedResource>& answer) override;
  // prepare() of a copy of `answer`, then onSuccess().
  void onSuccess(const TAGPSupplementedResource& answer);
  void onFailure(int64_t failure) override;
  void close();
  static int32_t failureToRefreshFailure(int64_t failure);

 private:
  std::shared_ptr<TAGContainerCallback> callback_;  // under the container's lock
  const std::weak_ptr<TAGContainer> container_;
};
