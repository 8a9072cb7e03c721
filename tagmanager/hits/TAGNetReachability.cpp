/*
 * Wraps a platform reachability monitor for one host. start() creates and starts the monitor,
 * whose callbacks arrive on the main run loop. Each flags report is reduced to a status code, and
 * the status-change block runs only when that code differs from the stored one. The mutex guards
 * the reference, the status and the block. The block is copied out and called after the lock is
 * released.
 */
#include "tagmanager/hits/TAGNetReachability.h"

#include "platform/foundation/Mutex.h"
#include "platform/runloop/RunLoop.h"

std::shared_ptr<TAGNetReachability> TAGNetReachability::initWithHostName(std::string host) {
  return std::shared_ptr<TAGNetReachability>(new TAGNetReachability(std::move(host)));
}

TAGNetReachability::~TAGNetReachability() {
  stop();
}

void TAGNetReachability::setStatusChange(StatusChange statusChange) {
  kw::MutexLock lock(mutex_);
  statusChange_ = std::move(statusChange);
}

int32_t TAGNetReachability::reachabilityStatus() const {
  kw::MutexLock lock(mutex_);
  return status_;
}

bool TAGNetReachability::start() {
  kw::MutexLock lock(mutex_);
  // A second start returns false and leaves the running monitor in place.
  if (reference_) return false;
  // The reference holds the monitor weakly: a monitor that is gone hears nothing.
  std::shared_ptr<kw::NetworkReachability> reference = kw::NetworkReachability::make(
      host_, weak_from_this(), kw::Delivery::onRunLoop(kw::RunLoop::main()));
  if (!reference) return false;
  if (!reference->start()) {
    // A monitor that fails to start is cancelled and not kept, so start() can be tried again.
    reference->cancel();
    return false;
  }
  reference_ = std::move(reference);
  return true;
}

void TAGNetReachability::stop() {
  std::shared_ptr<kw::NetworkReachability> stopping;
  {
    kw::MutexLock lock(mutex_);
    // The reference is taken out under the lock and cancelled outside it.
    stopping = std::move(reference_);
  }
  if (stopping) stopping->cancel();
}

bool TAGNetReachability::isRunning() const {
  kw::MutexLock lock(mutex_);
  return reference_ != nullptr;
}

void TAGNetReachability::setReachabilityStatus(int32_t status) {
  StatusChange statusChange;
  {
    kw::MutexLock lock(mutex_);
    // A repeated report of the same status changes nothing and calls no block.
    if (status == status_) return;
    status_ = status;
    statusChange = statusChange_;
  }
  if (statusChange) statusChange(status);
}

// Example: Reachable plus ConnectionRequired and ConnectionOnDemand, without InterventionRequired,
// gives Reachable, or ReachableViaWWAN when IsWWAN is set. The same flags without OnTraffic or
// OnDemand give NotReachable.
int32_t TAGNetReachability::statusForFlags(kw::ReachabilityFlags flags) {
  if (!(flags & kw::kReachabilityFlagsReachable)) return kTAGNetReachabilityNotReachable;
  const int32_t reachable = (flags & kw::kReachabilityFlagsIsWWAN)
                                ? kTAGNetReachabilityReachableViaWWAN
                                : kTAGNetReachabilityReachable;
  if (!(flags & kw::kReachabilityFlagsConnectionRequired)) return reachable;
  const bool automatic = flags & (kw::kReachabilityFlagsConnectionOnTraffic |
                                  kw::kReachabilityFlagsConnectionOnDemand);
  if (!automatic) return kTAGNetReachabilityNotReachable;
  if (flags & kw::kReachabilityFlagsInterventionRequired) return kTAGNetReachabilityNotReachable;
  return reachable;
}

void TAGNetReachability::reachabilityDidChangeFlags(kw::ReachabilityFlags flags) {
  {
    // A report already on its way when the monitor stopped is not passed on.
    kw::MutexLock lock(mutex_);
    if (!reference_) return;
  }
  setReachabilityStatus(statusForFlags(flags));
}
