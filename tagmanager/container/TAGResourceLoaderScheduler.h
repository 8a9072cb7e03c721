// TAGResourceLoaderScheduler: at most one pending network load of one container. Each
// loadAfterDelay replaces the pending one-shot timer; when it fires, a TAGResourceLoader
// downloads the container and reports to loadCallback(). The timers run on the main run loop,
// whichever thread asks, so a load asked for from a background thread still happens.
//
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "tagmanager/container/TAGResourceLoader.h"

class TAGResourceLoaderScheduler : public std::enable_shared_from_this<TAGResourceLoaderScheduler> {
 public:
  static std::shared_ptr<TAGResourceLoaderScheduler> initWithContainerId(std::string containerId);
  explicit TAGResourceLoaderScheduler(std::string containerId);
  virtual ~TAGResourceLoaderScheduler();

  // Replaces the pending load by one `delay` milliseconds from now, sending `previousVersion`.
  virtual void loadAfterDelay(double delay, const std::optional<std::string>& previousVersion);
  // Cancels the pending load; a load in flight still reports.
  virtual void close();
  // The timer's work: starts one download. Throws the kw::Exception "IllegalStateException"
  // when no load callback is set.
  void requestResource();

  const std::string& containerId() const { return containerId_; }
  TAGNetworkLoadCallbackPtr loadCallback() const;
  void setLoadCallback(TAGNetworkLoadCallbackPtr callback);
  std::optional<std::string> ctfeServerAddress() const;
  void setCtfeServerAddress(std::optional<std::string> address);
  std::optional<std::string> ctfeUrlPathAndQuery() const;
  void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);
  std::optional<std::string> previousVersion() const;
  // True while a load is pending.
  bool hasPendingTimer() const;
  // The fire date of the pending load, on the installed clock.
  std::optional<kw::Clock::TimePoint> pendingFireDate() const;

 private:
  void cancelTimer();

  const std::string containerId_;
  mutable kw::Mutex lock_;
  TAGNetworkLoadCallbackPtr loadCallback_ KW_GUARDED_BY(lock_);
  std::optional<std::string> ctfeServerAddress_ KW_GUARDED_BY(lock_);
  std::optional<std::string> ctfeUrlPathAndQuery_ KW_GUARDED_BY(lock_);
  std::optional<std::string> previousVersion_ KW_GUARDED_BY(lock_);
  std::shared_ptr<kw::Timer> timer_ KW_GUARDED_BY(lock_);
};
