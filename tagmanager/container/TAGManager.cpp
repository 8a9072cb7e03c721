/*
 * Holds the process-wide shared TAGManager and, per manager, the containers open by identifier in
 * containers_ under lock_. openContainerById creates a container outside the lock, inserts it only
 * if the identifier is still free, then starts its load with the given callback. getContainerById,
 * removeContainerById and containers() read or trim the same map. Preview, tag refresh and
 * dispatch work on a copy of that map or forward to TAGDispatcher and GAI. A data-layer listener
 * turns each event update into a tag evaluation in every open container.
 */
#include "tagmanager/container/TAGManager.h"

#include <memory>
#include <utility>
#include <vector>

#include "analytics/GAI.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/datalayer/TAGAutoEventTracking.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"
#include "tagmanager/functions/TAGAdwordsClickReferrerListener.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Never deleted, so the lock and the shared pointer outlive other statics at exit.
kw::Mutex& classLock() {
  static auto* lock = new kw::Mutex();
  return *lock;
}

std::shared_ptr<TAGManager>& shared() {
  static auto* manager = new std::shared_ptr<TAGManager>();
  return *manager;
}

// Every manager made and still alive, under classLock(). An open container and its manager
// keep each other alive until the container is closed, so a test reset closes the containers
// of each manager, not only of the shared one.
std::vector<std::weak_ptr<TAGManager>>& madeManagers() {
  static auto* managers = new std::vector<std::weak_ptr<TAGManager>>();
  return *managers;
}

// Hooks resetForTesting into the test reset at static initialisation.
[[maybe_unused]] const bool gManagerReset =
    kw::registerTestReset([] { TAGManager::resetForTesting(); });

}  // namespace

TAGManager::TAGManager(std::shared_ptr<TAGDataLayer> dataLayer)
    : dataLayer_(std::move(dataLayer)) {}

std::shared_ptr<TAGManager> TAGManager::makeManager() {
  auto manager = std::make_shared<TAGManager>(
      TAGDataLayer::initWithPersistentStore(TAGDataLayerPersistentStoreImpl::init()));
  // The listener reaches the manager through a pointer it locks before use, so the data layer does
  // not keep the manager alive.
  manager->dataLayer_->registerListener(std::make_shared<TAGManagerListener>(manager));
  manager->dataLayer_->registerListener(std::make_shared<TAGAdwordsClickReferrerListener>());
  // Process-wide: the newest manager's data layer replaces any earlier one for auto event
  // tracking.
  TAGAutoEventTracking::setTAGDataLayer(manager->dataLayer_);
  // Dropping expired entries on each creation keeps the list from growing with managers already
  // gone.
  std::erase_if(madeManagers(), [](const auto& made) { return made.expired(); });
  madeManagers().push_back(manager);
  return manager;
}

std::shared_ptr<TAGManager> TAGManager::instance() {
  return initWithSameInstance(true);
}

std::shared_ptr<TAGManager> TAGManager::initWithSameInstance(bool sameInstance) {
  kw::MutexLock lock(classLock());
  // With sameInstance false a new manager always replaces the shared one; the old one lives on
  // only where still held, for instance by its open containers.
  if (shared() && sameInstance) return shared();
  shared() = makeManager();
  return shared();
}

void TAGManager::clearManagerInstance() {
  kw::MutexLock lock(classLock());
  // Drops only the shared reference; containers it opened stay open and keep it alive.
  shared().reset();
}

void TAGManager::resetForTesting() {
  std::vector<std::shared_ptr<TAGManager>> managers;
  {
    kw::MutexLock lock(classLock());
    for (const std::weak_ptr<TAGManager>& made : madeManagers()) {
      if (std::shared_ptr<TAGManager> manager = made.lock()) managers.push_back(std::move(manager));
    }
    madeManagers().clear();
    // Held in `managers`: the shared one goes, if at all, after the lock is let go.
    shared().reset();
  }
  // Closing runs with classLock released and over a copy from containers(), so changes to a
  // manager's map during close do not disturb the walk.
  for (const std::shared_ptr<TAGManager>& manager : managers) {
    for (const auto& [id, container] : manager->containers()) container->close();
  }
}

std::shared_ptr<TAGContainer> TAGManager::openContainerById(
    const std::string& containerId, std::shared_ptr<TAGContainerCallback> callback) {
  try {
    std::shared_ptr<TAGContainer> container;
    std::optional<std::string> serverAddress;
    {
      // This first check avoids building a container for an identifier already open; the server
      // address is copied so creation needs no lock.
      kw::MutexLock lock(lock_);
      if (containers_.contains(containerId)) {
        TAGLog::error(kw::format("Container id: %@ has already been opened", containerId));
        return nullptr;
      }
      serverAddress = ctfeServerAddress_;
    }
    // Made outside the lock: creation reads the bundle and builds a runtime.
    container = containerById(containerId);
    if (serverAddress) container->setCtfeServerAddress(serverAddress);
    {
      kw::MutexLock lock(lock_);
      // Checked again, because another thread may have opened the same identifier while this one
      // was building. The loser's container is dropped and null returned, which TAGContainerOpener
      // answers by looking up the winner.
      if (containers_.contains(containerId)) {
        TAGLog::error(kw::format("Container id: %@ has already been opened", containerId));
        return nullptr;
      }
      containers_[containerId] = container;
    }
    // Loading starts only after the container is in the map and the lock is released, so anything
    // that looks it up by identifier during the load finds it.
    container->loadWithCallback(std::move(callback));
    return container;
  } catch (const std::exception& e) {
    TAGLog::error(std::string("Calling openContainerById threw an exception: ") + e.what());
    return nullptr;
  }
}

std::shared_ptr<TAGContainer> TAGManager::getContainerById(const std::string& containerId) const {
  kw::MutexLock lock(lock_);
  const auto found = containers_.find(containerId);
  return found == containers_.end() ? nullptr : found->second;
}

void TAGManager::removeContainerById(const std::string& containerId,
                                     const TAGContainer* container) {
  kw::MutexLock lock(lock_);
  const auto found = containers_.find(containerId);
  if (found == containers_.end()) return;
  // With a container given, removes only that exact object, so a closed container whose identifier
  // was opened again leaves the new one in place; null removes whatever is open under the
  // identifier.
  if (container && found->second.get() != container) return;
  containers_.erase(found);
}

std::shared_ptr<TAGContainer> TAGManager::containerById(const std::string& containerId) {
  // shared_from_this needs the manager to be owned by a shared_ptr, as those from makeManager are.
  return TAGContainer::initWithId(containerId, shared_from_this());
}

std::map<std::string, std::shared_ptr<TAGContainer>> TAGManager::containers() const {
  kw::MutexLock lock(lock_);
  // A copy, so callers iterate without the lock and may call back into the manager.
  return containers_;
}

std::optional<std::string> TAGManager::ctfeServerAddress() const {
  kw::MutexLock lock(lock_);
  return ctfeServerAddress_;
}

void TAGManager::setCtfeServerAddress(std::optional<std::string> address) {
  kw::MutexLock lock(lock_);
  ctfeServerAddress_ = std::move(address);
}

bool TAGManager::previewWithUrl(const std::optional<std::string>& url) {
  try {
    const std::shared_ptr<TAGPreviewManager> preview = TAGPreviewManager::instance();
    // A URL the preview manager rejects changes nothing and yields false.
    if (!preview->generatePreviewDataForUrl(url)) return false;
    const auto open = containers();
    const std::optional<std::string> previewedId = preview->containerId();
    // In preview mode 1 the previewed container takes the path and refreshes, and each other
    // container that had a path loses it and refreshes. With A previewed, B previewed earlier and
    // C never, A and B refresh and C does not.
    if (preview->previewMode() == 1) {
      const std::optional<std::string> path = preview->ctfeUrlPath();
      for (const auto& [id, container] : open) {
        if (previewedId && id == *previewedId) {
          container->setCtfeUrlPathAndQuery(path);
          container->refresh();
        } else if (container->ctfeUrlPathAndQuery()) {
          container->setCtfeUrlPathAndQuery(std::nullopt);
          container->refresh();
        }
      }
      return true;
    }
    // In any other mode the previewed container, if open, drops its path and refreshes; true is
    // returned even when it is not open.
    if (previewedId) {
      const auto found = open.find(*previewedId);
      if (found != open.end()) {
        found->second->setCtfeUrlPathAndQuery(std::nullopt);
        found->second->refresh();
      }
    }
    return true;
  } catch (const std::exception& e) {
    TAGLog::error(std::string("Calling previewWithUrl threw an exception: ") + e.what());
    return false;
  }
}

std::shared_ptr<TAGLogger> TAGManager::logger() const {
  // Logging is process-wide through TAGLog and shared by every manager.
  return TAGLog::logger();
}

void TAGManager::setLogger(std::shared_ptr<TAGLogger> logger) {
  TAGLog::setLogger(std::move(logger));
}

void TAGManager::refreshTagsInAllContainers(const std::string& eventName) {
  for (const auto& [id, container] : containers()) container->evaluateTags(eventName);
}

void TAGManager::dispatch() {
  try {
    TAGDispatcher::instance()->dispatch();
    GAI::sharedInstance().dispatch();
  } catch (const std::exception& e) {
    TAGLog::error(std::string("Calling dispatch threw an exception: ") + e.what());
  }
}

double TAGManager::dispatchInterval() const {
  // Only TAGDispatcher's interval is read; setDispatchInterval sets it on both dispatchers.
  return TAGDispatcher::instance()->dispatchInterval();
}

void TAGManager::setDispatchInterval(double seconds) {
  TAGDispatcher::instance()->setDispatchInterval(seconds);
  GAI::sharedInstance().setDispatchInterval(seconds);
}

void TAGManager::dispatchWithCompletionHandler(GAIDispatchHandler handler) {
  if (!handler) {
    dispatch();
    return;
  }
  GAI::sharedInstance().dispatchWithCompletionHandler([handler](GAIDispatchResult result) {
    // GAI dispatches first. If it had no data, TAGDispatcher dispatches and reports to the
    // handler. On a good or error result the handler gets that result and TAGDispatcher is not
    // dispatched. Any other result is not passed on.
    if (result == kGAIDispatchNoData) {
      TAGDispatcher::instance()->dispatchWithCallback(handler);
    } else if (result == kGAIDispatchGood || result == kGAIDispatchError) {
      handler(result);
    }
  });
}

void TAGManagerListener::changed(const kw::Dictionary& update) {
  const auto event = update.find("event");
  // Updates without an event key are ignored. The event value becomes a string through
  // TAGDataLayer::description and is evaluated in every open container, provided the manager is
  // still alive.
  if (event == update.end()) return;
  if (const std::shared_ptr<TAGManager> manager = tagManager_.lock()) {
    manager->refreshTagsInAllContainers(TAGDataLayer::description(event->second));
  }
}
