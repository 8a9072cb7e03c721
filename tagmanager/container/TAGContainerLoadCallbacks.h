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
#include <optional>
#include <string>
#include <utility>

#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/proto/tagmanager.pb.h"

class TAGContainer;

// The container's callback for the stage that loads `Message`. What the two stages share
// (the held TAGContainerCallback, close, the refresh-begin report, the failure mapping) is
// written once; how each prepares and applies its message, and what a failure schedules, is
// specialised below. Defined for the two stages' messages only.
template <typename Message>
class TAGContainerLoadCallback final : public TAGLoadCallback<Message> {
 public:
  TAGContainerLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                           std::weak_ptr<TAGContainer> container)
      : callback_(std::move(callback)), container_(std::move(container)) {}

  // The loaded message with the resource it carries prepared, on the calling thread. `bytes`
  // is the size of what it was read from (the saved file, or the answer as it came).
  static TAGLoaded<Message> prepare(std::shared_ptr<const Message> message,
                                    const std::string& containerId, size_t bytes);

  void startLoad() override;
  void onSuccess(const TAGLoaded<Message>& loaded) override;
  // prepare() of a copy of `message`, then onSuccess().
  void onSuccess(const Message& message);
  void onFailure(int64_t failure) override;
  // Later outcomes are reported to nobody.
  void close();
  static int32_t failureToRefreshFailure(int64_t failure);

 private:
  // The held callback (which may be null), or nothing once the container is closed. Takes
  // the container's lock; a caller that reads more with it holds that lock around the call.
  std::optional<std::shared_ptr<TAGContainerCallback>> readCallback(TAGContainer& container) const;
  // Tells `callback`, if any, of the failure.
  static void reportFailure(const std::shared_ptr<TAGContainerCallback>& callback,
                            const std::shared_ptr<TAGContainer>& container, int64_t failure);

  std::shared_ptr<TAGContainerCallback> callback_;  // under the container's lock
  const std::weak_ptr<TAGContainer> container_;
};

// Disk: the saved record, with the resource it carries (that of its supplemented resource
// when it has one, else its plain resource).
template <>
TAGLoaded<TAGPResourceWithMetadata> TAGDiskLoadCallback::prepare(
    std::shared_ptr<const TAGPResourceWithMetadata> saved, const std::string& containerId,
    size_t bytes);
template <>
void TAGDiskLoadCallback::onSuccess(const TAGLoaded<TAGPResourceWithMetadata>& loaded);
template <>
void TAGDiskLoadCallback::onFailure(int64_t failure);

// Network: each downloaded answer.
template <>
TAGLoaded<TAGPSupplementedResource> TAGNetworkLoadCallback::prepare(
    std::shared_ptr<const TAGPSupplementedResource> answer, const std::string& containerId,
    size_t bytes);
template <>
void TAGNetworkLoadCallback::onSuccess(const TAGLoaded<TAGPSupplementedResource>& loaded);
template <>
void TAGNetworkLoadCallback::onFailure(int64_t failure);

extern template class TAGContainerLoadCallback<TAGPResourceWithMetadata>;
extern template class TAGContainerLoadCallback<TAGPSupplementedResource>;
