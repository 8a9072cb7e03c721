/*
 * Turns the outcome of each load stage (the saved copy on disk, then the container server) into
 * changes on a TAGContainer and reports them to the application's callback. A success first goes
 * through prepare, which shares the loaded message and names its resource from the container id,
 * byte size and fingerprint. Then, under the container's lock, onSuccess applies it, swaps the
 * last loaded parts and records its follow-up work in an AfterRelease. After the lock is released
 * it runs that work and notifies the callback. Failures map a load-failure code to the stage's
 * refresh failure and schedule the next network load.
 */
#include "tagmanager/container/TAGContainerLoadCallbacks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/support/TAGAsyncUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using Supplementals = TAGSupplementedResourceParts::Supplementals;

// What an outcome does once the container's lock is released.
struct AfterRelease {
  // The callback to notify once the lock is released; it stays null when none is set.
  std::shared_ptr<TAGContainerCallback> callback;
  // Set only when the outcome brought supplementals, which then go to setSupplementals.
  std::shared_ptr<const Supplementals> supplementals;
  // Set only by a network success for a container that is not being previewed.
  std::optional<TAGSupplementedResourceParts> save;
  // Milliseconds until the next network load; in the network onSuccess its presence alone marks a
  // usable answer.
  std::optional<double> delay;
  // What the outcome replaced, let go in the background.
  TAGSupplementedResourceParts replaced;
};

// Runs with no container lock held, because each step calls out to the scheduler, the storage or
// the runtime. The replaced parts are handed off first, then the supplementals are applied, the
// copy is saved and the next load is scheduled.
void runAfterRelease(const std::shared_ptr<TAGContainer>& container, AfterRelease& after) {
  TAGAsyncUtil::releaseInBackground(std::move(after.replaced.resource),
                                    std::move(after.replaced.supplementals));
  if (after.supplementals) container->setSupplementals(*after.supplementals);
  if (after.save) container->saveResourceToDisk(*after.save);
  if (after.delay) container->loadAfterDelay(*after.delay);
}

// The supplementals of `message` as a part that shares it; null when there are none.
template <typename Message>
std::shared_ptr<const Supplementals> supplementalsOf(const std::shared_ptr<const Message>& message,
                                                     const Supplementals& supplementals) {
  // A null pointer rather than an empty part, so callers can test presence with a plain bool.
  if (supplementals.empty()) return nullptr;
  // The aliasing constructor points at the field but shares ownership of the whole message, so the
  // supplementals live as long as any holder without being copied.
  return std::shared_ptr<const Supplementals>(message, &supplementals);
}

// What tells the two stages apart in their reports.
template <typename Message>
struct Stage;

// The saved-copy stage reports as the saved refresh type and has its own no-resource and I/O
// codes.
template <>
struct Stage<TAGPResourceWithMetadata> {
  static constexpr int32_t kRefreshType = kTAGRefreshTypeSaved;
  static constexpr int32_t kNoResource = kTAGRefreshFailureNoSavedContainer;
  static constexpr int32_t kIOError = kTAGRefreshFailureIOError;
};

// The network stage reports as the network refresh type and has its own no-network and
// network-error codes.
template <>
struct Stage<TAGPSupplementedResource> {
  static constexpr int32_t kRefreshType = kTAGRefreshTypeNetwork;
  static constexpr int32_t kNoResource = kTAGRefreshFailureNoNetwork;
  static constexpr int32_t kIOError = kTAGRefreshFailureNetworkError;
};

}  // namespace

// Both stages.

template <typename Message>
int32_t TAGContainerLoadCallback<Message>::failureToRefreshFailure(int64_t failure) {
  // For example, kTAGLoadFailureNoResource becomes kTAGRefreshFailureNoSavedContainer on disk but
  // kTAGRefreshFailureNoNetwork on the network. A server error maps the same way for both stages,
  // and any other code maps to the unknown error.
  switch (failure) {
    case kTAGLoadFailureNoResource:
      return Stage<Message>::kNoResource;
    case kTAGLoadFailureIOError:
      return Stage<Message>::kIOError;
    case kTAGLoadFailureServerError:
      return kTAGRefreshFailureServerError;
    default:
      return kTAGRefreshFailureUnknownError;
  }
}

template <typename Message>
void TAGContainerLoadCallback<Message>::close() {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  kw::RecursiveMutexLock lock(container->lock());
  // The callback is cleared under the same lock that onSuccess and readCallback use to copy it, so
  // a concurrent outcome sees either the old callback or null.
  callback_.reset();
}

template <typename Message>
std::optional<std::shared_ptr<TAGContainerCallback>>
TAGContainerLoadCallback<Message>::readCallback(TAGContainer& container) const {
  kw::RecursiveMutexLock lock(container.lock());
  // nullopt means the outcome is dropped entirely. An engaged null pointer means the container is
  // open but there is no one to tell, and callers still reschedule in that case.
  if (container.isClosed()) return std::nullopt;
  return callback_;
}

template <typename Message>
void TAGContainerLoadCallback<Message>::reportFailure(
    const std::shared_ptr<TAGContainerCallback>& callback,
    const std::shared_ptr<TAGContainer>& container, int64_t failure) {
  if (!callback) return;
  callback->containerRefreshFailure(container, failureToRefreshFailure(failure),
                                    Stage<Message>::kRefreshType);
}

template <typename Message>
void TAGContainerLoadCallback<Message>::startLoad() {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  const std::optional<std::shared_ptr<TAGContainerCallback>> callback = readCallback(*container);
  if (callback && *callback) {
    (*callback)->containerRefreshBegin(container, Stage<Message>::kRefreshType);
  }
}

template <typename Message>
void TAGContainerLoadCallback<Message>::onSuccess(const Message& message) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  // The message is copied into a shared_ptr so the prepared parts can alias it. If the container
  // is gone the id is empty, and the overload below then returns at once.
  onSuccess(prepare(std::make_shared<const Message>(message),
                    container ? container->containerId() : std::string(), message.ByteSizeLong()));
}

// Disk.

template <>
TAGLoaded<TAGPResourceWithMetadata> TAGDiskLoadCallback::prepare(
    std::shared_ptr<const TAGPResourceWithMetadata> saved, const std::string& containerId,
    size_t bytes) {
  TAGLoaded<TAGPResourceWithMetadata> loaded;
  std::shared_ptr<const TAGPResource> resource;
  std::string fingerprint;
  // A saved copy either wraps a supplemented resource, whose fingerprint is used, or a bare
  // resource, whose version serves as the fingerprint.
  if (saved->has_supplemented_resource()) {
    resource =
        std::shared_ptr<const TAGPResource>(saved, &saved->supplemented_resource().resource());
    fingerprint = saved->supplemented_resource().fingerprint();
  } else {
    resource = std::shared_ptr<const TAGPResource>(saved, &saved->resource());
    fingerprint = saved->resource().version();
  }
  loaded.resource = TAGResourceUtil::prepareResource(
      std::move(resource), TAGResourceUtil::resourceName(containerId, bytes, fingerprint));
  loaded.message = std::move(saved);
  return loaded;
}

template <>
void TAGDiskLoadCallback::onSuccess(const TAGLoaded<TAGPResourceWithMetadata>& loaded) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  const TAGPResourceWithMetadata& saved = *loaded.message;
  AfterRelease after;
  bool unusable = false;
  {
    kw::RecursiveMutexLock lock(container->lock());
    if (container->isClosed()) return;
    after.callback = callback_;
    // A saved copy is applied only while the container still holds its default, that is while
    // lastRefreshTime is 0. Otherwise nothing changes, but success is still reported.
    if (container->isDefault()) {
      TAGSupplementedResourceParts parts;
      parts.resource = loaded.resource.resource;
      if (saved.has_supplemented_resource()) {
        const TAGPSupplementedResource& supplemented = saved.supplemented_resource();
        // One without a resource applies an empty one but has none to keep.
        if (!supplemented.has_resource()) parts.resource = nullptr;
        parts.supplementals = supplementalsOf(loaded.message, supplemented.supplemental());
        if (supplemented.has_fingerprint()) parts.fingerprint = supplemented.fingerprint();
      } else {
        parts.fingerprint = saved.resource().version();
      }
      if (container->setupEvaluatorsWithPreparedResource(loaded.resource)) {
        // The new parts go in, and the old ones come back in after.replaced so they are released
        // in the background.
        after.replaced = std::exchange(container->lastLoadedSupplementedResource(), parts);
        after.supplementals = parts.supplementals;
        TAGLog::verbose(kw::format("Setting refresh time to saved time: %lld", saved.time_stamp()));
        container->setLastRefreshTime(static_cast<double>(saved.time_stamp()));
        // Example: a copy saved 2 h (7,200,000 ms) ago gives 43,200,000 − 7,200,000 = 36,000,000
        // ms. A copy older than 12 h goes negative and clamps to 0, so the network is asked now. A
        // time stamp in the future is capped at 43,200,000.
        const double delay = container->lastRefreshTime() + TAGContainer::refreshPeriodOnSuccess() -
                             TAGContainer::currentTimeInMilliseconds();
        after.delay = std::clamp(delay, 0.0, TAGContainer::refreshPeriodOnSuccess());
      } else {
        unusable = true;
      }
    }
  }
  // onFailure runs after the lock is released. Because the container is still default, it also
  // starts a network load at once.
  if (unusable) {
    // A saved copy that cannot be applied counts as an unreadable one.
    onFailure(kTAGLoadFailureIOError);
    return;
  }
  runAfterRelease(container, after);
  if (after.callback) after.callback->containerRefreshSuccess(container, kTAGRefreshTypeSaved);
}

template <>
void TAGDiskLoadCallback::onFailure(int64_t failure) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  std::optional<std::shared_ptr<TAGContainerCallback>> callback;
  bool isDefault = false;
  {
    // The callback and whether the container still holds its default, read together.
    kw::RecursiveMutexLock lock(container->lock());
    // readCallback takes the same lock again, which works because the lock is recursive.
    callback = readCallback(*container);
    if (!callback) return;
    isDefault = container->isDefault();
  }
  reportFailure(*callback, container, failure);
  // Without a usable saved copy, the network is asked at once.
  if (isDefault) container->loadAfterDelay(0);
}

// Network.

template <>
TAGLoaded<TAGPSupplementedResource> TAGNetworkLoadCallback::prepare(
    std::shared_ptr<const TAGPSupplementedResource> answer, const std::string& containerId,
    size_t bytes) {
  TAGLoaded<TAGPSupplementedResource> loaded;
  // An answer without a resource leaves loaded.resource empty; onSuccess treats that as the
  // current resource staying unchanged.
  if (answer->has_resource()) {
    loaded.resource = TAGResourceUtil::prepareResource(
        std::shared_ptr<const TAGPResource>(answer, &answer->resource()),
        TAGResourceUtil::resourceName(containerId, bytes, answer->fingerprint()));
  }
  loaded.message = std::move(answer);
  return loaded;
}

template <>
void TAGNetworkLoadCallback::onSuccess(const TAGLoaded<TAGPSupplementedResource>& loaded) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  const TAGPSupplementedResource& answer = *loaded.message;
  AfterRelease after;
  {
    kw::RecursiveMutexLock lock(container->lock());
    if (container->isClosed()) return;
    TAGSupplementedResourceParts& last = container->lastLoadedSupplementedResource();
    // Starting from a copy means an answer without a resource, or without supplementals, keeps
    // those already loaded.
    TAGSupplementedResourceParts parts = last;
    bool usable = true;
    if (answer.has_resource()) {
      usable = container->setupEvaluatorsWithPreparedResource(loaded.resource);
      if (usable) parts.resource = loaded.resource.resource;
    } else {
      usable = last.resource != nullptr;  // else "no change" of nothing
    }
    if (usable) {
      if (answer.supplemental_size() > 0) {
        parts.supplementals = supplementalsOf(loaded.message, answer.supplemental());
        after.supplementals = parts.supplementals;
      }
      container->setLastRefreshTime(TAGContainer::currentTimeInMilliseconds());
      // parts.resource is non-null here, because usable required either the new resource or an
      // existing one. An empty fingerprint falls back to that resource's version.
      parts.fingerprint =
          answer.fingerprint().empty() ? parts.resource->version() : answer.fingerprint();
      after.replaced = std::exchange(last, parts);
      TAGLog::verbose(
          kw::format("Setting refresh time to current time: %f", container->lastRefreshTime()));
      // A container that is being previewed is applied but not written to disk.
      if (!TAGPreviewManager::instance()->isPreviewingContainer(container->containerId())) {
        after.save = parts;
      }
      after.delay = TAGContainer::refreshPeriodOnSuccess();
      after.callback = callback_;
    }
  }
  // This branch is reached when an invalid resource or a no-change answer arrives with nothing
  // loaded. It is reported as a server error, and onFailure then retries after an hour.
  if (!after.delay) {
    onFailure(kTAGLoadFailureServerError);
    return;
  }
  runAfterRelease(container, after);
  if (after.callback) after.callback->containerRefreshSuccess(container, kTAGRefreshTypeNetwork);
}

template <>
void TAGNetworkLoadCallback::onFailure(int64_t failure) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  const std::optional<std::shared_ptr<TAGContainerCallback>> callback = readCallback(*container);
  if (!callback) return;
  // The retry in 3,600,000 ms is scheduled before the report, and it is scheduled whether or not a
  // callback is set.
  container->loadAfterDelay(TAGContainer::refreshPeriodOnFailure());
  reportFailure(*callback, container, failure);
}

// The member templates are defined only in this file, so the two stages are instantiated here
// explicitly.
template class TAGContainerLoadCallback<TAGPResourceWithMetadata>;
template class TAGContainerLoadCallback<TAGPSupplementedResource>;
