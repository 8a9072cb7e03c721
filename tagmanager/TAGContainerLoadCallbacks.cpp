/*
 * Turns the outcomes of loading a container, from its saved copy on disk or from the network, into
 * changes to that container and calls to its callback. Each handler locks the weak container and
 * stops if it is gone or closed, reads and updates the container under its lock, and gathers the
 * follow-up work into an AfterRelease. That work and the callback run only after the lock is
 * released. close() clears the held callback under the same lock, so outcomes that arrive later
 * notify nothing.
 */
#include "tagmanager/TAGContainerLoadCallbacks.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/foundation/Format.h"
#include "tagmanager/TAGContainer.h"
#include "tagmanager/TAGLog.h"
#include "tagmanager/TAGPreviewManager.h"

namespace {

using Supplementals = google::protobuf::RepeatedPtrField<TAGPSupplemental>;

// What an outcome does once the container's lock is released.
struct AfterRelease {
  // The callback is copied under the lock so it can be called without the lock held; each optional
  // step runs only when it is set.
  std::shared_ptr<TAGContainerCallback> callback;
  std::optional<Supplementals> supplementals;
  std::optional<TAGPSupplementedResource> save;
  std::optional<double> delay;
};

// Runs without the lock and does not check isClosed, in this order: apply supplementals, save to
// disk, then schedule the next load.
void runAfterRelease(const std::shared_ptr<TAGContainer>& container, const AfterRelease& after) {
  if (after.supplementals) container->setSupplementals(*after.supplementals);
  if (after.save) container->saveResourceToDisk(*after.save);
  if (after.delay) container->loadAfterDelay(*after.delay);
}

// What both load callbacks do alike; `callback` is read and written under the container's lock.
void dropCallback(const std::weak_ptr<TAGContainer>& weak,
                  std::shared_ptr<TAGContainerCallback>& callback) {
  // If the container is already gone, there is nothing to drop.
  const std::shared_ptr<TAGContainer> container = weak.lock();
  if (!container) return;
  std::lock_guard lock(container->lock());
  callback.reset();
}

template <typename RefreshType>
void tellRefreshBegins(const std::weak_ptr<TAGContainer>& weak,
                       const std::shared_ptr<TAGContainerCallback>& held, RefreshType type) {
  const std::shared_ptr<TAGContainer> container = weak.lock();
  if (!container) return;
  std::shared_ptr<TAGContainerCallback> callback;
  {
    std::lock_guard lock(container->lock());
    // A closed container gets no refresh-begin call.
    if (container->isClosed()) return;
    callback = held;
  }
  // The copy taken under the lock is called after the lock is released, so the callback may call
  // back into the container.
  if (callback) callback->containerRefreshBegin(container, type);
}

}  // namespace

// Disk.

int32_t TAGDiskLoadCallback::failureToRefreshFailure(int64_t failure) {
  // Disk outcomes map to refresh failures; a missing resource means no saved container, and any
  // code not listed becomes an unknown error.
  switch (failure) {
    case kTAGLoadFailureNoResource:
      return kTAGRefreshFailureNoSavedContainer;
    case kTAGLoadFailureIOError:
      return kTAGRefreshFailureIOError;
    case kTAGLoadFailureServerError:
      return kTAGRefreshFailureServerError;
    default:
      return kTAGRefreshFailureUnknownError;
  }
}

void TAGDiskLoadCallback::close() {
  dropCallback(container_, callback_);
}

void TAGDiskLoadCallback::startLoad() {
  tellRefreshBegins(container_, callback_, kTAGRefreshTypeSaved);
}

void TAGDiskLoadCallback::onSuccess(const TAGPResourceWithMetadata& saved) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  AfterRelease after;
  bool unusable = false;
  {
    std::lock_guard lock(container->lock());
    if (container->isClosed()) return;
    after.callback = callback_;
    // Only a default container applies the saved copy; for any other container, success just
    // notifies the callback.
    if (container->isDefault()) {
      TAGPSupplementedResource loaded;
      // A plain saved resource is wrapped, and its version stands in for the fingerprint.
      if (saved.has_supplemented_resource()) {
        loaded = saved.supplemented_resource();
      } else {
        *loaded.mutable_resource() = saved.resource();
        loaded.set_fingerprint(saved.resource().version());
      }
      if (container->setupEvaluatorsWithResource(loaded.resource())) {
        container->lastLoadedSupplementedResource() = loaded;
        if (loaded.supplemental_size() > 0) after.supplementals = loaded.supplemental();
        TAGLog::verbose(kw::format("Setting refresh time to saved time: %lld", saved.time_stamp()));
        container->setLastRefreshTime(static_cast<double>(saved.time_stamp()));
        // The next load is due one success period after the saved time. With a period of 12 and a
        // copy saved 5 ago, the delay is 7. A copy older than 12 gives 0, and a future time stamp
        // is capped at 12.
        const double delay = container->lastRefreshTime() + TAGContainer::refreshPeriodOnSuccess() -
                             TAGContainer::currentTimeInMilliseconds();
        after.delay = std::clamp(delay, 0.0, TAGContainer::refreshPeriodOnSuccess());
      } else {
        unusable = true;
      }
    }
  }
  // onFailure takes the lock itself, so it is called only after this block has released it.
  if (unusable) {
    // A saved copy that cannot be applied counts as an unreadable one.
    onFailure(kTAGLoadFailureIOError);
    return;
  }
  runAfterRelease(container, after);
  if (after.callback) after.callback->containerRefreshSuccess(container, kTAGRefreshTypeSaved);
}

void TAGDiskLoadCallback::onFailure(int64_t failure) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  std::shared_ptr<TAGContainerCallback> callback;
  bool loadNow = false;
  {
    std::lock_guard lock(container->lock());
    if (container->isClosed()) return;
    callback = callback_;
    // A default container whose saved copy failed loads from the network at once (delay 0).
    loadNow = container->isDefault();
  }
  if (callback) {
    callback->containerRefreshFailure(container, failureToRefreshFailure(failure),
                                      kTAGRefreshTypeSaved);
  }
  if (loadNow) container->loadAfterDelay(0);
}

// Network.

int32_t TAGNetworkLoadCallback::failureToRefreshFailure(int64_t failure) {
  // Network outcomes map differently: a missing resource means no network, and an I/O error means
  // a network error.
  switch (failure) {
    case kTAGLoadFailureNoResource:
      return kTAGRefreshFailureNoNetwork;
    case kTAGLoadFailureIOError:
      return kTAGRefreshFailureNetworkError;
    case kTAGLoadFailureServerError:
      return kTAGRefreshFailureServerError;
    default:
      return kTAGRefreshFailureUnknownError;
  }
}

void TAGNetworkLoadCallback::close() {
  dropCallback(container_, callback_);
}

void TAGNetworkLoadCallback::startLoad() {
  tellRefreshBegins(container_, callback_, kTAGRefreshTypeNetwork);
}

void TAGNetworkLoadCallback::onSuccess(const TAGPSupplementedResource& answer) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  AfterRelease after;
  {
    std::lock_guard lock(container->lock());
    if (container->isClosed()) return;
    // A reference into the container's state: the edits below change the last loaded resource in
    // place.
    TAGPSupplementedResource& loaded = container->lastLoadedSupplementedResource();
    bool usable = true;
    if (answer.has_resource()) {
      usable = container->setupEvaluatorsWithResource(answer.resource());
      if (usable) *loaded.mutable_resource() = answer.resource();
    } else {
      usable = loaded.has_resource();  // else "no change" of nothing
    }
    if (usable) {
      if (answer.supplemental_size() > 0) {
        after.supplementals = answer.supplemental();
        *loaded.mutable_supplemental() = answer.supplemental();
      }
      container->setLastRefreshTime(TAGContainer::currentTimeInMilliseconds());
      // An empty fingerprint in the answer falls back to the version of the resource now held.
      loaded.set_fingerprint(answer.fingerprint().empty() ? loaded.resource().version()
                                                          : answer.fingerprint());
      TAGLog::verbose(
          kw::format("Setting refresh time to current time: %f", container->lastRefreshTime()));
      // A container that is being previewed is not saved to disk.
      if (!TAGPreviewManager::instance()->isPreviewingContainer(container->containerId())) {
        after.save = loaded;
      }
      after.delay = TAGContainer::refreshPeriodOnSuccess();
      after.callback = callback_;
    }
  }
  // after.delay is set only for a usable answer, so its absence marks an unusable one, which is
  // reported as a server error.
  if (!after.delay) {
    onFailure(kTAGLoadFailureServerError);
    return;
  }
  runAfterRelease(container, after);
  if (after.callback) after.callback->containerRefreshSuccess(container, kTAGRefreshTypeNetwork);
}

void TAGNetworkLoadCallback::onFailure(int64_t failure) {
  const std::shared_ptr<TAGContainer> container = container_.lock();
  if (!container) return;
  std::shared_ptr<TAGContainerCallback> callback;
  {
    std::lock_guard lock(container->lock());
    if (container->isClosed()) return;
    callback = callback_;
  }
  // The retry is scheduled before the callback hears of the failure, and whether or not a callback
  // is held.
  container->loadAfterDelay(TAGContainer::refreshPeriodOnFailure());
  if (callback) {
    callback->containerRefreshFailure(container, failureToRefreshFailure(failure),
                                      kTAGRefreshTypeNetwork);
  }
}
