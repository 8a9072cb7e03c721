// TAGManager: the tag manager's front object. One shared instance owns the data layer and the
// open containers by identifier; it opens containers, switches them into and out of preview
// from a preview URL, carries the refresh mode and the container server address, replaces the
// logger, and forwards dispatch requests to the tag manager's hit dispatcher and the analytics
// tracker. TAGManagerListener hands every data-layer update that carries an "event" to all
// open containers.
//
// A manager lives while anything holds it: the application, the shared reference, or a
// container it made (an open container and its manager hold each other until close()), so
// forgetting the shared manager leaves the application's containers working.
//
// Thread-safe. The manager's lock covers its table of containers and its settings only;
// containers are opened, refreshed and evaluated after it is released, so no container's
// lock is ever taken under it. Public operations never throw.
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

#include "analytics/GAIBatchingDispatcher.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/support/TAGLogger.h"

class TAGManager : public std::enable_shared_from_this<TAGManager> {
 public:
  // The shared manager, made on first use.
  static std::shared_ptr<TAGManager> instance();
  // YES: the shared manager when there is one (else a new one that becomes shared); NO: a new
  // manager that replaces the shared one.
  static std::shared_ptr<TAGManager> initWithSameInstance(bool sameInstance);
  // Forgets the shared manager.
  static void clearManagerInstance();
  // Tests: forgets the shared manager and closes the containers of every manager made.
  static void resetForTesting();

  // Opens the container `containerId` (nil when it is already open), starting its load with
  // `callback` (may be null).
  std::shared_ptr<TAGContainer> openContainerById(const std::string& containerId,
                                                  std::shared_ptr<TAGContainerCallback> callback);
  std::shared_ptr<TAGContainer> getContainerById(const std::string& containerId) const;
  // Forgets `containerId` when it still names `container` (any container when null).
  void removeContainerById(const std::string& containerId, const TAGContainer* container = nullptr);
  std::shared_ptr<TAGContainer> containerById(const std::string& containerId);
  // Switches preview on or off; false when `url` is no preview URL.
  bool previewWithUrl(const std::optional<std::string>& url);

  std::shared_ptr<TAGLogger> logger() const;
  void setLogger(std::shared_ptr<TAGLogger> logger);
  void refreshTagsInAllContainers(const std::string& eventName);
  void dispatch();
  double dispatchInterval() const;
  void setDispatchInterval(double seconds);
  void dispatchWithCompletionHandler(GAIDispatchHandler handler);

  int32_t refreshMode() const { return refreshMode_.load(); }
  void setRefreshMode(int32_t mode) { refreshMode_.store(mode); }
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }
  std::optional<std::string> ctfeServerAddress() const;
  void setCtfeServerAddress(std::optional<std::string> address);
  // A snapshot of the open containers.
  std::map<std::string, std::shared_ptr<TAGContainer>> containers() const;

  explicit TAGManager(std::shared_ptr<TAGDataLayer> dataLayer);
  TAGManager(const TAGManager&) = delete;
  TAGManager& operator=(const TAGManager&) = delete;

 private:
  static std::shared_ptr<TAGManager> makeManager();

  const std::shared_ptr<TAGDataLayer> dataLayer_;
  std::atomic<int32_t> refreshMode_{0};
  mutable kw::Mutex lock_;
  std::optional<std::string> ctfeServerAddress_ KW_GUARDED_BY(lock_);
  std::map<std::string, std::shared_ptr<TAGContainer>> containers_ KW_GUARDED_BY(lock_);
};

class TAGManagerListener final : public TAGDataLayerListener {
 public:
  explicit TAGManagerListener(std::weak_ptr<TAGManager> tagManager)
      : tagManager_(std::move(tagManager)) {}
  void changed(const kw::Dictionary& update) override;

 private:
  // The manager owns the data layer that holds this listener.
  const std::weak_ptr<TAGManager> tagManager_;
};
