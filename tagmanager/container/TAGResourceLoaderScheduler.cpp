/*
 * Keeps at most one timed download for one container. loadAfterDelay swaps in a new one-shot timer
 * on the main run loop and records the previous version. When the timer fires, requestResource
 * copies the callback, server address, path and version under the lock and hands them to a fresh
 * TAGResourceLoader, which then keeps itself alive. close() and the destructor cancel only the
 * timer.
 */
#include "tagmanager/container/TAGResourceLoaderScheduler.h"

#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/support/TAGLog.h"

std::shared_ptr<TAGResourceLoaderScheduler> TAGResourceLoaderScheduler::initWithContainerId(
    std::string containerId) {
  return std::make_shared<TAGResourceLoaderScheduler>(std::move(containerId));
}

TAGResourceLoaderScheduler::TAGResourceLoaderScheduler(std::string containerId)
    : containerId_(std::move(containerId)) {}

TAGResourceLoaderScheduler::~TAGResourceLoaderScheduler() {
  // Leaves no timer of this scheduler pending on the main run loop.
  cancelTimer();
}

void TAGResourceLoaderScheduler::loadAfterDelay(double delay,
                                                const std::optional<std::string>& previousVersion) {
  kw::MutexLock lock(lock_);
  // The old timer is invalidated before the new one is made, so two loads are never pending at
  // once.
  const std::shared_ptr<kw::Timer> replaced = std::move(timer_);
  if (replaced) replaced->invalidate();
  // Stored here and read by the load when it fires. The timer below converts delay from
  // milliseconds, so 1500 fires after 1.5 seconds.
  previousVersion_ = previousVersion;
  // On the main run loop: a thread that asks may never run its own loop.
  timer_ = kw::RunLoop::main().addTimer(
      kw::Clock::seconds(delay / 1000.0), false, [weak = weak_from_this()] {
        // Captured weakly so the timer does not keep the scheduler alive; once the scheduler is
        // gone, firing does nothing.
        const std::shared_ptr<TAGResourceLoaderScheduler> self = weak.lock();
        if (!self) return;
        // The exception for a missing callback is logged here, so it never propagates into the run
        // loop.
        try {
          self->requestResource();
        } catch (const kw::Exception& e) {
          TAGLog::error(e.name() + ": " + e.reason());
        }
      });
  // Announced once the timer exists, so that whoever acts on the line finds the load pending.
  TAGLog::verbose(kw::format("scheduleTask: containerId=%@ delay=%f", containerId_, delay));
}

void TAGResourceLoaderScheduler::cancelTimer() {
  std::shared_ptr<kw::Timer> timer;
  {
    kw::MutexLock lock(lock_);
    // Taken out under the lock and invalidated after the lock is released, so invalidation runs
    // without the scheduler lock held.
    timer = std::move(timer_);
    timer_.reset();
  }
  if (timer) timer->invalidate();
}

void TAGResourceLoaderScheduler::close() {
  cancelTimer();
}

void TAGResourceLoaderScheduler::requestResource() {
  TAGNetworkLoadCallbackPtr callback;
  std::optional<std::string> address, pathAndQuery, previousVersion;
  {
    kw::MutexLock lock(lock_);
    // Copied under the lock so the loader is built and started without holding it.
    callback = loadCallback_;
    address = ctfeServerAddress_;
    pathAndQuery = ctfeUrlPathAndQuery_;
    previousVersion = previousVersion_;
  }
  if (!callback) {
    throw kw::Exception("IllegalStateException",
                        "Callback must be set before scheduleTaskWithDelay is called.");
  }
  const std::shared_ptr<TAGResourceLoader> loader =
      TAGResourceLoader::initWithContainerId(containerId_);
  loader->setCallback(callback);
  if (address) {
    TAGLog::debug("Setting CTFE server address to " + *address);
    loader->setCtfeServerAddress(*address);
  }
  if (pathAndQuery) TAGLog::debug("Setting CTFE url path to " + *pathAndQuery);
  // Passed even when unset, because nullopt restores the loader's default "/r?id=" path. An unset
  // server address, by contrast, leaves the loader's default address in place.
  loader->setCtfeUrlPathAndQuery(pathAndQuery);
  loader->setPreviousVersion(previousVersion);
  loader->loadResourceAsync();
}

TAGNetworkLoadCallbackPtr TAGResourceLoaderScheduler::loadCallback() const {
  kw::MutexLock lock(lock_);
  return loadCallback_;
}

void TAGResourceLoaderScheduler::setLoadCallback(TAGNetworkLoadCallbackPtr callback) {
  kw::MutexLock lock(lock_);
  loadCallback_ = std::move(callback);
}

std::optional<std::string> TAGResourceLoaderScheduler::ctfeServerAddress() const {
  kw::MutexLock lock(lock_);
  return ctfeServerAddress_;
}

void TAGResourceLoaderScheduler::setCtfeServerAddress(std::optional<std::string> address) {
  kw::MutexLock lock(lock_);
  ctfeServerAddress_ = std::move(address);
}

std::optional<std::string> TAGResourceLoaderScheduler::ctfeUrlPathAndQuery() const {
  kw::MutexLock lock(lock_);
  return ctfeUrlPathAndQuery_;
}

void TAGResourceLoaderScheduler::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
  kw::MutexLock lock(lock_);
  ctfeUrlPathAndQuery_ = std::move(pathAndQuery);
}

std::optional<std::string> TAGResourceLoaderScheduler::previousVersion() const {
  kw::MutexLock lock(lock_);
  return previousVersion_;
}

bool TAGResourceLoaderScheduler::hasPendingTimer() const {
  kw::MutexLock lock(lock_);
  // timer_ is not cleared when the timer fires, so its validity, not its presence, tells whether a
  // load is still pending.
  return timer_ && timer_->isValid();
}

std::optional<kw::Clock::TimePoint> TAGResourceLoaderScheduler::pendingFireDate() const {
  kw::MutexLock lock(lock_);
  if (!timer_ || !timer_->isValid()) return std::nullopt;
  return timer_->fireDate();
}
