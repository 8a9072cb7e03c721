// TAGContainer: one tag-manager container, known by its identifier: the rules, macros and
// tags the application reads values from and that fire tags on data-layer events. It starts
// from the default in the application bundle, then takes the saved copy from disk and later
// the downloads from the container server (TAGDiskLoadCallback, TAGNetworkLoadCallback apply
// them); it answers typed values through its rule runtime, takes the application's tag and
// macro handlers, and rate-limits refreshes the application asks for with a token bucket
// (timed on the installed Clock).
//
// Closed is final: after close() every load outcome is dropped, the getters answer defaults
// and refresh() does nothing.
//
// Locks. The container's lock (recursive) covers its load state; a leaf lock covers the
// runtime reference and the handler tables. Neither is held while another object's lock is
// taken or anything is called out (scheduler, storage, manager, data layer, callbacks): state
// changes under the lock, the calls come after release. Getters and evaluateTags take only
// the leaf lock, to read the runtime. Public operations never throw.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/container/TAGResourceLoaderScheduler.h"
#include "tagmanager/container/TAGResourceStorage.h"
#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/runtime/TAGCustomEvaluator.h"
#include "tagmanager/runtime/TAGRuntime.h"

class TAGManager;

// Application handlers. A handler runs on the thread that evaluates: the thread that pushed
// the event (a tag handler), or the caller of a typed getter or a tag evaluation (a macro
// handler), while the container's runtime holds its lock. So a handler:
//  - may read the data layer, and push into it: its pushes are made, in order, once the
//    evaluation has let the lock go (a value it pushes is not readable before that);
//  - may read this container's values and register handlers;
//  - must not wait for another thread (that thread may be waiting for this runtime), nor read
//    another container's values (that container's handler may be reading this one).
//
// An application tag handler: runs when a "_func" tag of its name fires.
class TAGFunctionCallTagHandler {
 public:
  virtual ~TAGFunctionCallTagHandler() = default;
  virtual void execute(const std::string& tagName, const kw::Dictionary& parameters) = 0;
};

// An application macro handler: answers a "_func" macro of its name (nullptr is nil).
class TAGFunctionCallMacroHandler {
 public:
  virtual ~TAGFunctionCallMacroHandler() = default;
  virtual TAGObject valueForMacro(const std::string& macroName,
                                  const kw::Dictionary& parameters) = 0;
};

class TAGContainer : public std::enable_shared_from_this<TAGContainer> {
 public:
  static constexpr double refreshPeriodOnSuccess() { return 43200000.0; }
  static constexpr double refreshPeriodOnFailure() { return 3600000.0; }
  static constexpr double minimumRefreshPeriod() { return 900000.0; }
  static constexpr double minimumRefreshPeriodInBurstMode() { return 5000.0; }
  static constexpr int32_t maximumTokenCount() { return 30; }

  // A container with a TAGResourceStorageImpl, started from its bundle default.
  static std::shared_ptr<TAGContainer> initWithId(const std::string& containerId,
                                                  const std::shared_ptr<TAGManager>& tagManager);
  static std::shared_ptr<TAGContainer> initWithId(const std::string& containerId,
                                                  const std::shared_ptr<TAGManager>& tagManager,
                                                  std::shared_ptr<TAGResourceStorage> storage);

  // Public operations.
  const std::string& containerId() const { return containerId_; }
  double lastRefreshTime() const { return lastRefreshTime_.load(); }
  bool isDefault() const { return lastRefreshTime() == 0.0; }
  bool booleanForKey(const std::string& key);
  double doubleForKey(const std::string& key);
  int64_t int64ForKey(const std::string& key);
  std::string stringForKey(const std::string& key);
  void refresh();
  void close();
  void registerFunctionCallTagHandler(std::shared_ptr<TAGFunctionCallTagHandler> handler,
                                      const std::string& tagName);
  void registerFunctionCallMacroHandler(std::shared_ptr<TAGFunctionCallMacroHandler> handler,
                                        const std::string& macroName);

  // Inside the tag manager.
  std::shared_ptr<TAGFunctionCallTagHandler> functionCallTagHandlerForTag(const std::string& name);
  std::shared_ptr<TAGFunctionCallMacroHandler> functionCallMacroHandlerForMacro(
      const std::string& name);
  void evaluateTags(const std::string& eventName);
  // Starts the first load: the saved copy, then the network. Throws the kw::Exception
  // "ContainerAlreadyLoadedException" on a second call.
  void loadWithCallback(std::shared_ptr<TAGContainerCallback> callback);
  void loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                        std::shared_ptr<TAGResourceLoaderScheduler> scheduler);
  // Schedules the next network load `delay` ms from now (nothing in default-container mode
  // or once closed).
  void loadAfterDelay(double delay);
  void setCtfeUrlPathAndQuery(const std::optional<std::string>& pathAndQuery);
  std::optional<std::string> ctfeUrlPathAndQuery() const;
  void setCtfeServerAddress(const std::optional<std::string>& address);
  std::optional<std::string> ctfeServerAddress() const;
  // Saves `resource` with lastRefreshTime() as its time stamp, in the background, from the
  // parts it shares.
  void saveResourceToDisk(const TAGSupplementedResourceParts& resource);
  // Expands and applies `resource`; false (after an error line) when it is invalid, the
  // runtime in use then staying.
  bool setupEvaluatorsWithResource(const TAGPResource& resource);
  // Applies a prepared resource; false when it has no expansion (invalid), the runtime in use
  // then staying.
  bool setupEvaluatorsWithPreparedResource(const TAGPreparedResource& resource);
  // Replaces the runtime with one over `resource`; the one it replaces is let go in the
  // background.
  void setupEvaluatorsWithExpandedResource(const TAGExpandedResourcePtr& resource);
  void setSupplementals(const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals);
  static double currentTimeInMilliseconds();
  bool isDefaultContainerRefreshMode() const;
  // The token bucket (under the container's lock).
  bool useAvailableTokenWithCurrentTime(double now);

  // State the load callbacks read and change, under lock().
  kw::RecursiveMutex& lock() const KW_RETURN_CAPABILITY(lock_) { return lock_; }
  bool isClosed() const;
  void setLastRefreshTime(double time) { lastRefreshTime_.store(time); }
  // The last loaded resource, supplementals and fingerprint, shared with the loads that
  // delivered them.
  TAGSupplementedResourceParts& lastLoadedSupplementedResource() KW_REQUIRES(lock_) {
    return lastLoaded_;
  }
  std::shared_ptr<TAGRuntime> runtime() const;
  std::shared_ptr<TAGResourceStorage> resourceStorage() const;
  std::shared_ptr<TAGResourceLoaderScheduler> networkLoadScheduler() const;
  uint64_t numTokens() const;
  const std::shared_ptr<TAGManager>& tagManager() const { return tagManager_; }

  TAGContainer(std::string containerId, std::shared_ptr<TAGManager> tagManager,
               std::shared_ptr<TAGResourceStorage> storage);
  TAGContainer(const TAGContainer&) = delete;
  TAGContainer& operator=(const TAGContainer&) = delete;

 private:
  void createInitialContainer();
  std::shared_ptr<TAGDataLayer> dataLayer() const;
  // Runs a typed getter: the closed-container error, the conversion, the exception line.
  template <typename T>
  T getValue(const char* name, const std::string& key, const TAGObject& fallback,
             T (*read)(const TAGObject&), TAGObject (*convert)(const TAGPValue*));

  const std::string containerId_;
  // The owning manager, kept alive for its refresh mode, data layer and events. It holds this
  // container too while it is open; close() ends that.
  const std::shared_ptr<TAGManager> tagManager_;
  std::atomic<double> lastRefreshTime_{0.0};

  mutable kw::RecursiveMutex lock_;
  bool closed_ KW_GUARDED_BY(leafLock_) = false;  // set under both locks
  std::optional<std::string> ctfeServerAddress_ KW_GUARDED_BY(lock_);
  std::optional<std::string> ctfeUrlPathAndQuery_ KW_GUARDED_BY(lock_);
  std::shared_ptr<TAGResourceStorage> resourceStorage_ KW_GUARDED_BY(lock_);
  uint64_t numTokens_ KW_GUARDED_BY(lock_) = maximumTokenCount();
  double lastRefreshMethodCalledTime_ KW_GUARDED_BY(lock_) = 0;
  TAGSupplementedResourceParts lastLoaded_ KW_GUARDED_BY(lock_);
  std::shared_ptr<TAGNetworkLoadCallback> networkLoadCallback_ KW_GUARDED_BY(lock_);
  std::shared_ptr<TAGDiskLoadCallback> diskLoadCallback_ KW_GUARDED_BY(lock_);
  std::shared_ptr<TAGResourceLoaderScheduler> networkLoadScheduler_ KW_GUARDED_BY(lock_);

  mutable kw::Mutex leafLock_ KW_ACQUIRED_AFTER(lock_);
  std::shared_ptr<TAGRuntime> runtime_ KW_GUARDED_BY(leafLock_);
  std::map<std::string, std::shared_ptr<TAGFunctionCallTagHandler>> tagHandlers_
      KW_GUARDED_BY(leafLock_);
  std::map<std::string, std::shared_ptr<TAGFunctionCallMacroHandler>> macroHandlers_
      KW_GUARDED_BY(leafLock_);
};

// The runtime's "_func" tag and macro evaluators: they find the container's handler by name.
class TAGFunctionCallTagHandlerAdapter final : public TAGCustomEvaluator {
 public:
  explicit TAGFunctionCallTagHandlerAdapter(std::weak_ptr<TAGContainer> container)
      : container_(std::move(container)) {}
  TAGObject evaluate(const std::string& name, const kw::Dictionary& parameters) override;

 private:
  const std::weak_ptr<TAGContainer> container_;
};

class TAGFunctionCallMacroHandlerAdapter final : public TAGCustomEvaluator {
 public:
  explicit TAGFunctionCallMacroHandlerAdapter(std::weak_ptr<TAGContainer> container)
      : container_(std::move(container)) {}
  TAGObject evaluate(const std::string& name, const kw::Dictionary& parameters) override;

 private:
  const std::weak_ptr<TAGContainer> container_;
};
