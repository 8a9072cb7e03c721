/*
 * Holds the runtime built from a container's resource, answers typed lookups by evaluating macro
 * references in it, and passes tag and macro calls from that runtime to handlers registered by
 * name. The initial runtime comes from storage at creation. Disk and network loads are started
 * through callbacks and a scheduler, refreshes are rate-limited by tokens, and close tears all of
 * it down. leafLock_ guards the runtime, the closed flag and the handler maps. The recursive lock_
 * guards storage, scheduler, callbacks, tokens and server settings. Where both are held, lock_ is
 * taken first.
 */
#include "tagmanager/container/TAGContainer.h"

#include <cmath>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/runloop/Clock.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/resource/TAGResourceUtil.h"
#include "tagmanager/support/TAGAsyncUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Gives the exception's message for the log lines written by the catch blocks.
std::string reasonOf(const std::exception& e) {
  return e.what();
}

}  // namespace

std::shared_ptr<TAGContainer> TAGContainer::initWithId(
    const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager) {
  // Uses storage tied to this container id.
  return initWithId(containerId, tagManager,
                    TAGResourceStorageImpl::initWithContainerId(containerId));
}

std::shared_ptr<TAGContainer> TAGContainer::initWithId(
    const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager,
    std::shared_ptr<TAGResourceStorage> storage) {
  // The initial setup builds adapters from weak_from_this, which only works once a shared_ptr owns
  // the object. That is why it runs here, after make_shared, and not in the constructor.
  auto container = std::make_shared<TAGContainer>(containerId, tagManager, std::move(storage));
  container->createInitialContainer();
  return container;
}

TAGContainer::TAGContainer(std::string containerId, std::shared_ptr<TAGManager> tagManager,
                           std::shared_ptr<TAGResourceStorage> storage)
    : containerId_(std::move(containerId)),
      tagManager_(std::move(tagManager)),
      resourceStorage_(std::move(storage)) {}

// Without storage no runtime is ever set, so every getter returns its fallback and evaluateTags
// does nothing.
void TAGContainer::createInitialContainer() {
  const std::shared_ptr<TAGResourceStorage> storage = resourceStorage();
  if (!storage) return;
  // Each form that is missing or unusable falls through to the next.
  if (std::optional<TAGPResource> resource = storage->loadResourceFromContainerFile(containerId_)) {
    // A binary resource that fails to prepare falls through to the plist and JSON forms instead of
    // ending the setup.
    if (setupEvaluatorsWithResource(*resource)) return;
  }
  if (TAGExpandedResourcePtr expanded = storage->loadExpandedResourceFromPlistFile(containerId_)) {
    setupEvaluatorsWithExpandedResource(expanded);
    return;
  }
  if (TAGExpandedResourcePtr expanded = storage->loadExpandedResourceFromJsonFile(containerId_)) {
    setupEvaluatorsWithExpandedResource(expanded);
    return;
  }
  TAGLog::error("No default container found; creating an empty container.");
  // The last resort is an empty resource, so a runtime always exists once storage is present.
  setupEvaluatorsWithExpandedResource(TAGExpandedResource::builder().build());
}

std::shared_ptr<TAGDataLayer> TAGContainer::dataLayer() const {
  // Null when there is no manager; the runtime is then built with no data layer.
  return tagManager_ ? tagManager_->dataLayer() : nullptr;
}

bool TAGContainer::setupEvaluatorsWithResource(const TAGPResource& resource) {
  // The copy goes into a shared_ptr for prepareResource. The resource name comes from the
  // container id and the resource's serialized size.
  const auto shared = std::make_shared<const TAGPResource>(resource);
  return setupEvaluatorsWithPreparedResource(TAGResourceUtil::prepareResource(
      shared, TAGResourceUtil::resourceName(containerId_, shared->ByteSizeLong(), {})));
}

bool TAGContainer::setupEvaluatorsWithPreparedResource(const TAGPreparedResource& resource) {
  // A missing expanded form means the resource could not be used; createInitialContainer then
  // tries the next form.
  if (!resource.expanded) return false;
  setupEvaluatorsWithExpandedResource(resource.expanded);
  return true;
}

void TAGContainer::setupEvaluatorsWithExpandedResource(const TAGExpandedResourcePtr& resource) {
  // The runtime is built outside the lock. Its adapters hold only weak references, so the runtime
  // does not keep the container alive.
  std::shared_ptr<TAGRuntime> runtime = TAGRuntime::runtimeWithResource(
      resource, dataLayer(), std::make_shared<TAGFunctionCallMacroHandlerAdapter>(weak_from_this()),
      std::make_shared<TAGFunctionCallTagHandlerAdapter>(weak_from_this()));
  {
    kw::MutexLock lock(leafLock_);
    // A container closed meanwhile stays closed.
    if (!closed_) std::swap(runtime_, runtime);
  }
  // The discarded runtime is released off the calling thread.
  TAGAsyncUtil::releaseInBackground(std::move(runtime));
}

void TAGContainer::setSupplementals(
    const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals) {
  // Does nothing when there is no runtime, either because the container is closed or because none
  // was set up.
  if (const std::shared_ptr<TAGRuntime> current = runtime())
    current->setSupplementals(supplementals);
}

std::shared_ptr<TAGRuntime> TAGContainer::runtime() const {
  // Returns a counted copy, so a caller keeps its runtime alive even if close or a new resource
  // swaps runtime_ meanwhile.
  kw::MutexLock lock(leafLock_);
  return runtime_;
}

bool TAGContainer::isClosed() const {
  kw::MutexLock lock(leafLock_);
  return closed_;
}

std::shared_ptr<TAGResourceStorage> TAGContainer::resourceStorage() const {
  kw::RecursiveMutexLock lock(lock_);
  return resourceStorage_;
}

std::shared_ptr<TAGResourceLoaderScheduler> TAGContainer::networkLoadScheduler() const {
  kw::RecursiveMutexLock lock(lock_);
  return networkLoadScheduler_;
}

uint64_t TAGContainer::numTokens() const {
  kw::RecursiveMutexLock lock(lock_);
  return numTokens_;
}

double TAGContainer::currentTimeInMilliseconds() {
  return kw::Clock::current().wallNow().secondsSince1970 * 1000.0;
}

bool TAGContainer::isDefaultContainerRefreshMode() const {
  // Refresh mode 1 is the default-container mode named in the log messages below. Without a
  // manager this is false.
  return tagManager_ && tagManager_->refreshMode() == 1;
}

// Getters.

template <typename T>
T TAGContainer::getValue(const char* name, const std::string& key, const TAGObject& fallback,
                         T (*read)(const TAGObject&), TAGObject (*convert)(const TAGPValue*)) {
  // Falls back when the container is closed and when evaluation throws. A failed evaluation is not
  // a fallback case: it passes nullptr to the converter, and the reader then handles whatever
  // object comes back.
  try {
    const std::shared_ptr<TAGRuntime> current = runtime();
    if (!current) {
      TAGLog::error(std::string(name) + " called for closed container");
      return read(fallback);
    }
    const TAGRuntime::ValueResult result = current->evaluateMacroReference(key);
    const TAGPValuePtr value = result ? result->value() : nullptr;
    return read(convert(value.get()));
  } catch (const std::exception& e) {
    TAGLog::error("Calling " + std::string(name) + " threw an exception: " + reasonOf(e) +
                  " Returning default value.");
    return read(fallback);
  }
}

namespace {

// A null object reads as false, 0.0 or 0; strings go through TAGTypes::text.
bool readBoolean(const TAGObject& object) {
  return object && object->boolValue();
}
double readDouble(const TAGObject& object) {
  return object ? object->doubleValue() : 0.0;
}
int64_t readInt64(const TAGObject& object) {
  return object ? object->integerValue() : 0;
}
std::string readString(const TAGObject& object) {
  return TAGTypes::text(object);
}

}  // namespace

bool TAGContainer::booleanForKey(const std::string& key) {
  // Each getter supplies its type's default, a reader and a converter to getValue.
  return getValue<bool>("booleanForKey", key, TAGTypes::defaultBoolean(), &readBoolean,
                        &TAGTypes::valueToBoolean);
}

double TAGContainer::doubleForKey(const std::string& key) {
  return getValue<double>("doubleForKey", key, TAGTypes::defaultDouble(), &readDouble,
                          &TAGTypes::valueToDouble);
}

int64_t TAGContainer::int64ForKey(const std::string& key) {
  return getValue<int64_t>("int64ForKey", key, TAGTypes::defaultInt64(), &readInt64,
                           &TAGTypes::valueToInt64);
}

std::string TAGContainer::stringForKey(const std::string& key) {
  return getValue<std::string>("stringForKey", key, TAGTypes::defaultString(), &readString,
                               &TAGTypes::valueToString);
}

void TAGContainer::evaluateTags(const std::string& eventName) {
  // Silently does nothing on a closed container.
  if (const std::shared_ptr<TAGRuntime> current = runtime()) current->evaluateTags(eventName);
}

// Handlers.

void TAGContainer::registerFunctionCallTagHandler(
    std::shared_ptr<TAGFunctionCallTagHandler> handler, const std::string& tagName) {
  // Registering a name again replaces the earlier handler. Adapters look handlers up under the
  // same lock.
  kw::MutexLock lock(leafLock_);
  tagHandlers_[tagName] = std::move(handler);
}

void TAGContainer::registerFunctionCallMacroHandler(
    std::shared_ptr<TAGFunctionCallMacroHandler> handler, const std::string& macroName) {
  kw::MutexLock lock(leafLock_);
  macroHandlers_[macroName] = std::move(handler);
}

std::shared_ptr<TAGFunctionCallTagHandler> TAGContainer::functionCallTagHandlerForTag(
    const std::string& name) {
  kw::MutexLock lock(leafLock_);
  const auto found = tagHandlers_.find(name);
  return found == tagHandlers_.end() ? nullptr : found->second;
}

std::shared_ptr<TAGFunctionCallMacroHandler> TAGContainer::functionCallMacroHandlerForMacro(
    const std::string& name) {
  kw::MutexLock lock(leafLock_);
  const auto found = macroHandlers_.find(name);
  return found == macroHandlers_.end() ? nullptr : found->second;
}

TAGObject TAGFunctionCallTagHandlerAdapter::evaluate(const std::string& name,
                                                     const kw::Dictionary& parameters) {
  // Returns the default string whether or not a handler ran, including when the container is gone.
  if (const std::shared_ptr<TAGContainer> container = container_.lock()) {
    if (const auto handler = container->functionCallTagHandlerForTag(name)) {
      handler->execute(name, parameters);
    }
  }
  return TAGTypes::defaultString();
}

TAGObject TAGFunctionCallMacroHandlerAdapter::evaluate(const std::string& name,
                                                       const kw::Dictionary& parameters) {
  // Gives null when the container is gone or no handler is registered for the name.
  if (const std::shared_ptr<TAGContainer> container = container_.lock()) {
    if (const auto handler = container->functionCallMacroHandlerForMacro(name)) {
      return handler->valueForMacro(name, parameters);
    }
  }
  return nullptr;
}

// Loading.

void TAGContainer::loadWithCallback(std::shared_ptr<TAGContainerCallback> callback) {
  // Uses a new scheduler for this container id.
  loadWithCallback(std::move(callback),
                   TAGResourceLoaderScheduler::initWithContainerId(containerId_));
}

void TAGContainer::loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                                    std::shared_ptr<TAGResourceLoaderScheduler> scheduler) {
  std::shared_ptr<TAGResourceStorage> storage;
  std::optional<std::string> previewPath;
  std::optional<std::string> serverAddress;
  std::shared_ptr<TAGNetworkLoadCallback> networkCallback;
  std::shared_ptr<TAGDiskLoadCallback> diskCallback;
  {
    kw::RecursiveMutexLock lock(lock_);
    // A second load throws. diskLoadCallback_ is set before the default-mode return, so that mode
    // throws on a repeat call too.
    if (diskLoadCallback_) {
      throw kw::Exception("ContainerAlreadyLoadedException",
                          "Container already loaded: container Id:" + containerId_);
    }
    diskLoadCallback_ = std::make_shared<TAGDiskLoadCallback>(callback, weak_from_this());
    diskCallback = diskLoadCallback_;
    // In default mode only the disk callback is recorded: no scheduler is set and no disk load
    // starts.
    if (isDefaultContainerRefreshMode()) {
      TAGLog::info("Container is in DEFAULT_CONTAINER mode. Use default container.");
      return;
    }
    // isClosed takes leafLock_ while lock_ is held, the same order close uses.
    if (isClosed()) return;
    storage = resourceStorage_;
    networkCallback = std::make_shared<TAGNetworkLoadCallback>(callback, weak_from_this());
    networkLoadCallback_ = networkCallback;
    const std::shared_ptr<TAGPreviewManager> preview = TAGPreviewManager::instance();
    if (preview->isPreviewingContainer(containerId_)) {
      previewPath = preview->ctfeUrlPath();
      ctfeUrlPathAndQuery_ = previewPath;
    }
    serverAddress = ctfeServerAddress_;
    networkLoadScheduler_ = scheduler;
  }
  // The scheduler and storage are called after lock_ is released, using values captured under it.
  scheduler->setLoadCallback(networkCallback);
  if (previewPath) scheduler->setCtfeUrlPathAndQuery(previewPath);
  if (serverAddress) scheduler->setCtfeServerAddress(serverAddress);
  // Storage is null after close, and the disk load is then skipped.
  if (storage) {
    storage->setLoadCallback(diskCallback);
    storage->loadResourceFromDiskInBackground();
  }
}

void TAGContainer::loadAfterDelay(double delay) {
  std::shared_ptr<TAGResourceLoaderScheduler> scheduler;
  std::optional<std::string> fingerprint;
  {
    kw::RecursiveMutexLock lock(lock_);
    // Nothing is scheduled in default mode or before loadWithCallback has stored a scheduler.
    if (isDefaultContainerRefreshMode()) return;
    scheduler = networkLoadScheduler_;
    fingerprint = lastLoaded_.fingerprint;
  }
  if (scheduler) scheduler->loadAfterDelay(delay, fingerprint);
}

void TAGContainer::setCtfeUrlPathAndQuery(const std::optional<std::string>& pathAndQuery) {
  std::shared_ptr<TAGResourceLoaderScheduler> scheduler;
  {
    kw::RecursiveMutexLock lock(lock_);
    // Kept even with no scheduler yet, and forwarded only when one exists.
    ctfeUrlPathAndQuery_ = pathAndQuery;
    scheduler = networkLoadScheduler_;
  }
  if (scheduler) scheduler->setCtfeUrlPathAndQuery(pathAndQuery);
}

std::optional<std::string> TAGContainer::ctfeUrlPathAndQuery() const {
  kw::RecursiveMutexLock lock(lock_);
  return ctfeUrlPathAndQuery_;
}

void TAGContainer::setCtfeServerAddress(const std::optional<std::string>& address) {
  std::shared_ptr<TAGResourceLoaderScheduler> scheduler;
  {
    kw::RecursiveMutexLock lock(lock_);
    // Kept here so that a later loadWithCallback hands it to its scheduler.
    ctfeServerAddress_ = address;
    scheduler = networkLoadScheduler_;
  }
  if (scheduler) scheduler->setCtfeServerAddress(address);
}

std::optional<std::string> TAGContainer::ctfeServerAddress() const {
  kw::RecursiveMutexLock lock(lock_);
  return ctfeServerAddress_;
}

void TAGContainer::saveResourceToDisk(const TAGSupplementedResourceParts& resource) {
  std::shared_ptr<TAGResourceStorage> storage;
  int64_t timeStamp = 0;
  {
    kw::RecursiveMutexLock lock(lock_);
    TAGLog::verbose(kw::format("Saving resource to disk with timestamp of %f", lastRefreshTime()));
    // The refresh time is truncated to whole units before being handed to storage outside the
    // lock.
    timeStamp = static_cast<int64_t>(lastRefreshTime());
    storage = resourceStorage_;
  }
  if (storage) storage->saveResourceToDiskInBackground(timeStamp, resource);
}

// Refresh.

bool TAGContainer::useAvailableTokenWithCurrentTime(double now) {
  // The caller holds lock_ already, and the recursive lock allows retaking it. The very first call
  // spends a token without the timing checks. Later calls are refused inside the burst period.
  // Below the maximum, one token is earned per whole minimumRefreshPeriod elapsed. For example,
  // with 2.5 periods elapsed and 1 token held, 2 are earned, giving 3; if that stays under the
  // maximum, one is spent and 2 remain.
  kw::RecursiveMutexLock lock(lock_);
  if (lastRefreshMethodCalledTime_ == 0) {
    --numTokens_;
    return true;
  }
  const double elapsed = now - lastRefreshMethodCalledTime_;
  if (elapsed < minimumRefreshPeriodInBurstMode()) return false;
  if (numTokens_ < static_cast<uint64_t>(maximumTokenCount())) {
    // Earned tokens as a signed 32-bit count (saturating), capped at the maximum.
    const double earned = std::floor(elapsed / minimumRefreshPeriod());
    // Saturates before the cast, since a huge elapsed time would overflow the integer conversion.
    const int64_t tokens = earned >= INT32_MAX ? INT32_MAX : static_cast<int64_t>(earned);
    numTokens_ =
        std::min<uint64_t>(maximumTokenCount(), numTokens_ + static_cast<uint64_t>(tokens));
  }
  if (numTokens_ == 0) return false;
  --numTokens_;
  return true;
}

void TAGContainer::refresh() {
  try {
    if (isClosed()) {
      TAGLog::warning("refresh called for closed container");
      return;
    }
    if (isDefaultContainerRefreshMode()) {
      TAGLog::warning("Container is in DEFAULT_CONTAINER mode. Refresh request is ignored.");
      return;
    }
    bool granted = false;
    {
      kw::RecursiveMutexLock lock(lock_);
      // The time is recorded only for a granted refresh, so refused calls do not restart the
      // elapsed window.
      const double now = currentTimeInMilliseconds();
      granted = useAvailableTokenWithCurrentTime(now);
      if (granted) lastRefreshMethodCalledTime_ = now;
    }
    if (granted) {
      TAGLog::verbose("Container refresh requested.");
      // Runs outside lock_, and loadAfterDelay takes the lock itself.
      loadAfterDelay(0);
    } else {
      TAGLog::verbose("Container refresh was called too often. Ignored.");
    }
  } catch (const std::exception& e) {
    TAGLog::error("Calling refresh threw an exception: " + reasonOf(e));
  }
}

// Closing.

void TAGContainer::close() {
  try {
    std::shared_ptr<TAGResourceLoaderScheduler> scheduler;
    std::shared_ptr<TAGDiskLoadCallback> diskCallback;
    std::shared_ptr<TAGNetworkLoadCallback> networkCallback;
    std::shared_ptr<TAGRuntime> runtime;
    {
      // closed_ is set under leafLock_, so a runtime setup already under way cannot install a
      // runtime afterwards. Everything else is moved out under lock_ and closed after the locks
      // are released.
      kw::RecursiveMutexLock lock(lock_);
      {
        kw::MutexLock leaf(leafLock_);
        closed_ = true;
        runtime = std::move(runtime_);
      }
      scheduler = std::move(networkLoadScheduler_);
      networkLoadScheduler_.reset();
      resourceStorage_.reset();
      diskCallback = std::move(diskLoadCallback_);
      diskLoadCallback_.reset();
      networkCallback = std::move(networkLoadCallback_);
      networkLoadCallback_.reset();
    }
    TAGAsyncUtil::releaseInBackground(std::move(runtime));
    if (scheduler) scheduler->close();
    if (diskCallback) diskCallback->close();
    if (networkCallback) networkCallback->close();
    // Passes this pointer along with the id to the manager.
    if (tagManager_) tagManager_->removeContainerById(containerId_, this);
  } catch (const std::exception& e) {
    // Exceptions are logged and swallowed, so close never throws to its caller.
    TAGLog::error("Calling close threw an exception: " + reasonOf(e));
  }
}
