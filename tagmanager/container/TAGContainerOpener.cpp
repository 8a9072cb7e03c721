/*
 * Keeps a process-wide table of pending opens, keyed by container identifier, so that concurrent
 * opens of one identifier share a single notifier list. openContainerWithId builds a
 * TAGContainerOpener. Its openWithRefreshType does one of three things: it joins a pending opener,
 * answers at once with a container already open, or registers itself, opens through the manager
 * with an open policy and arms a time-out. Whichever comes first, a policy report or the time-out,
 * runs callNotifiers, which calls the list once and drops the table entry. Where both locks are
 * held, the table lock is taken first, and notifiers run with neither held.
 */
#include "tagmanager/container/TAGContainerOpener.h"

#include <map>
#include <utility>

#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// The open in progress of each identifier.
struct PendingOpen {
  // Weak, so the table never keeps an opener or container alive; an entry whose opener is gone is
  // simply not joined.
  std::weak_ptr<TAGContainerOpener> opener;
  std::weak_ptr<TAGContainer> container;
  bool opened = false;  // the manager has answered the open
};

// Allocated once and never deleted, so the lock and the table below stay usable from any thread
// even while statics are destroyed at exit.
kw::Mutex& tableLock() {
  static auto* lock = new kw::Mutex();
  return *lock;
}

std::map<std::string, PendingOpen>& pendingTable() {
  static auto* table = new std::map<std::string, PendingOpen>();
  return *table;
}

// Hooks resetForTesting into the test reset at static initialisation; the bool exists only to make
// that call.
[[maybe_unused]] const bool gOpenerReset =
    kw::registerTestReset([] { TAGContainerOpener::resetForTesting(); });

double nowSeconds() {
  return kw::Clock::current().wallNow().secondsSince1970;
}

}  // namespace

void TAGContainerOpener::resetForTesting() {
  kw::MutexLock lock(tableLock());
  pendingTable().clear();
}

std::shared_ptr<TAGContainerFuture> TAGContainerOpener::openContainerWithId(
    const std::optional<std::string>& containerId, const std::shared_ptr<TAGManager>& tagManager,
    int32_t openType, std::optional<double> timeout) {
  if (!containerId) {
    TAGLog::error("containerId must be non-nil");
    return nullptr;
  }
  if (!tagManager) {
    TAGLog::error("tagManager must be non-nil");
    return nullptr;
  }
  // The caller holds the future; the opener reaches it only through the TAGFutureNotifier, which
  // marks it done when the list is called.
  auto future = std::make_shared<TAGContainerFutureImpl>();
  openContainerWithId(containerId, tagManager, openType, timeout,
                      std::make_shared<TAGFutureNotifier>(future));
  return future;
}

void TAGContainerOpener::openContainerWithId(const std::optional<std::string>& containerId,
                                             const std::shared_ptr<TAGManager>& tagManager,
                                             int32_t openType, std::optional<double> timeout,
                                             std::shared_ptr<TAGContainerOpenerNotifier> notifier) {
  if (!containerId) {
    TAGLog::error("containerId must be non-nil");
    return;
  }
  if (!tagManager) {
    TAGLog::error("tagManager must be non-nil");
    return;
  }
  if (!notifier) {
    TAGLog::error("notifier must be non-nil");
    return;
  }
  auto opener =
      std::make_shared<TAGContainerOpener>(*containerId, tagManager, timeout, std::move(notifier));
  // Type 0 waits for a non-default refresh; any other value, unknown ones included, waits for a
  // fresh container.
  opener->openWithRefreshType(openType != kOpenTypePreferNonDefault);
}

TAGContainerOpener::TAGContainerOpener(std::string containerId,
                                       std::shared_ptr<TAGManager> tagManager,
                                       std::optional<double> timeout,
                                       std::shared_ptr<TAGContainerOpenerNotifier> notifier)
    : containerId_(std::move(containerId)),
      tagManager_(std::move(tagManager)),
      timeout_(timeout.value_or(defaultTimeout())),
      notifier_(std::move(notifier)) {
  // Only a warning: a value such as 2000 is still used as 2000 seconds.
  if (timeout_ >= 100.0) {
    TAGLog::warning(
        kw::format("Excessive timeout detected (%f). Timeout should be in seconds.", timeout_));
  }
}

std::shared_ptr<TAGContainer> TAGContainerOpener::container() const {
  kw::MutexLock lock(lock_);
  return container_.lock();
}

bool TAGContainerOpener::haveNotified() const {
  kw::MutexLock lock(lock_);
  return haveNotified_;
}

bool TAGContainerOpener::addNotifier(const std::shared_ptr<TAGContainerOpenerNotifier>& notifier) {
  kw::MutexLock lock(lock_);
  if (haveNotified_) return false;
  pending_.push_back(notifier);
  return true;
}

void TAGContainerOpener::openWithRefreshType(bool fresh) {
  const double start = nowSeconds();
  std::shared_ptr<TAGContainerOpenerNotifier> notifier;
  {
    kw::MutexLock lock(lock_);
    // Moved out so the notifier ends up in exactly one place: this opener's list, a joined
    // opener's list, or an immediate call.
    notifier = std::move(notifier_);
    notifier_.reset();
  }
  std::shared_ptr<TAGContainer> existing = tagManager_->getContainerById(containerId_);
  std::shared_ptr<TAGContainerOpener> joined;
  {
    kw::MutexLock lock(tableLock());
    const auto found = pendingTable().find(containerId_);
    if (found != pendingTable().end()) {
      std::shared_ptr<TAGContainerOpener> pendingOpener = found->second.opener.lock();
      const std::shared_ptr<TAGContainer> pendingContainer = found->second.container.lock();
      // Join only the open of the container that is open now, or one still being opened; an
      // open of a container closed since keeps its list to itself.
      const bool sameOpen =
          pendingOpener && (!found->second.opened || (existing && pendingContainer == existing));
      if (sameOpen) joined = std::move(pendingOpener);
    }
    // Registers only when nothing was joined and no container is open; the entry replaces any
    // stale one, with opened false and no container yet. lock_ is taken inside the table lock
    // here, so no code may take the table lock while holding an opener's lock.
    if (!joined && !existing) {
      pendingTable()[containerId_] = PendingOpen{weak_from_this(), {}};
      kw::MutexLock own(lock_);
      pending_.push_back(notifier);
      notifier.reset();
    }
  }
  if (joined) {
    // On success the joined opener's callNotifiers will call this notifier, so nothing more is
    // done here.
    if (joined->addNotifier(notifier)) return;
    // That opener has notified already: the container is as available as it will be.
    existing = joined->container();
  }
  // Still held only when a container was open and not joined, or when the joined opener had
  // already notified; such a caller is answered at once, possibly with null.
  if (notifier) {
    notifier->containerAvailable(existing);
    return;
  }

  std::shared_ptr<TAGContainerCallback> policy;
  // Fresh means refreshed after now minus refreshPeriodOnSuccess(), in milliseconds: with a period
  // of 43,200,000 and a now of 100,000,000, a refresh at 60,000,000 counts and one at 50,000,000
  // does not.
  if (fresh) {
    policy = std::make_shared<TAGWaitForFresh>(
        shared_from_this(),
        TAGContainer::currentTimeInMilliseconds() - TAGContainer::refreshPeriodOnSuccess());
  } else {
    policy = std::make_shared<TAGWaitForNonDefaultRefresh>(shared_from_this());
  }
  // The policy may already call callNotifiers before this returns. A null result, as when another
  // thread opened the identifier first, falls back to the container already open.
  std::shared_ptr<TAGContainer> container = tagManager_->openContainerById(containerId_, policy);
  if (!container) container = tagManager_->getContainerById(containerId_);
  {
    kw::MutexLock lock(lock_);
    container_ = container;
  }
  {
    kw::MutexLock lock(tableLock());
    const auto found = pendingTable().find(containerId_);
    // Only if the entry is still this opener's: callNotifiers may have erased it and a newer open
    // registered in its place.
    if (found != pendingTable().end() && found->second.opener.lock().get() == this) {
      found->second.container = container;
      found->second.opened = true;
    }
  }
  // On the opening thread's loop: that is the loop a waiting get() runs.
  const double interval = timeout_ - (nowSeconds() - start);
  std::shared_ptr<kw::Timer> timer = kw::RunLoop::current().addTimerSeconds(
      interval, false, [self = shared_from_this(), container] { self->callNotifiers(container); });
  kw::MutexLock lock(lock_);
  // A policy that already called the list leaves the timer no use; otherwise it is held weakly so
  // callNotifiers can stop it.
  if (haveNotified_) {
    timer->invalidate();
  } else {
    timer_ = timer;
  }
}

void TAGContainerOpener::callNotifiers(const std::shared_ptr<TAGContainer>& container) {
  std::vector<std::shared_ptr<TAGContainerOpenerNotifier>> notifiers;
  std::shared_ptr<kw::Timer> timer;
  {
    kw::MutexLock lock(lock_);
    // The first caller, policy or timer, wins; later calls stop here, so each notifier is called
    // once.
    if (haveNotified_) return;
    haveNotified_ = true;
    notifiers = std::move(pending_);
    pending_.clear();
    timer = timer_.lock();
    timer_.reset();
  }
  {
    kw::MutexLock lock(tableLock());
    const auto found = pendingTable().find(containerId_);
    // Erases only this opener's entry, leaving one registered since by a newer open of the
    // identifier.
    if (found != pendingTable().end() && found->second.opener.lock().get() == this) {
      pendingTable().erase(found);
    }
  }
  if (timer) timer->invalidate();
  // No lock is held, so a notifier may itself open containers or join lists.
  for (const auto& notifier : notifiers) notifier->containerAvailable(container);
}

// Policies.

void TAGWaitForNonDefaultRefresh::containerRefreshSuccess(
    const std::shared_ptr<TAGContainer>& container, int32_t) {
  // Any refresh success, saved or network, satisfies this policy.
  containerOpener_->callNotifiers(container);
}

void TAGWaitForNonDefaultRefresh::containerRefreshFailure(
    const std::shared_ptr<TAGContainer>& container, int32_t, int32_t refreshType) {
  // A saved-copy failure keeps waiting for the network outcome or the time-out.
  if (refreshType == kTAGRefreshTypeNetwork) containerOpener_->callNotifiers(container);
}

bool TAGWaitForFresh::isFresh(const std::shared_ptr<TAGContainer>& container) const {
  // Strictly later: a refresh exactly at the limit is not fresh, and a null container never is.
  return container && oldestTimeToBeFresh_ < container->lastRefreshTime();
}

void TAGWaitForFresh::containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                                              int32_t refreshType) {
  // A network success counts however old; a saved success counts only when fresh.
  if (refreshType == kTAGRefreshTypeNetwork || isFresh(container)) {
    containerOpener_->callNotifiers(container);
  }
}

void TAGWaitForFresh::containerRefreshFailure(const std::shared_ptr<TAGContainer>& container,
                                              int32_t, int32_t refreshType) {
  if (refreshType == kTAGRefreshTypeNetwork) containerOpener_->callNotifiers(container);
}

// Future.

std::shared_ptr<TAGContainer> TAGContainerFutureImpl::get() {
  // spinUntil may return after each 100 ms slice without the open being done, so the loop checks
  // again.
  while (!isDone()) {
    kw::RunLoop::current().spinUntil([this] { return isDone(); }, std::chrono::milliseconds(100));
  }
  kw::MutexLock lock(lock_);
  return container_;
}

bool TAGContainerFutureImpl::isDone() const {
  kw::MutexLock lock(lock_);
  return done_;
}

void TAGContainerFutureImpl::setContainer(std::shared_ptr<TAGContainer> container) {
  kw::MutexLock lock(lock_);
  container_ = std::move(container);
  // Set even for a null container, so get() returns null rather than waiting on.
  done_ = true;
}
