/*
 * Watches the reachability of one host through a platform reference. start makes and starts that
 * reference through the replaceable operation table. Reports come back in
 * reachabilityDidChangeFlags, statusForFlags maps them to a status, and the delegate hears only of
 * changes. One mutex guards the reference, the status, the delegate and the table. The cancel and
 * the delegate call are made after the lock is released.
 */
#include "analytics/GAIReachabilityChecker.h"

#include <cstdio>

#include "analytics/GAILog.h"
#include "platform/runloop/RunLoop.h"

// The lambdas capture nothing, so they convert to the plain function pointers that the table
// holds.
const GAIReachabilityApi kGAIDefaultReachabilityApi = {
    &kw::NetworkReachability::make,
    [](kw::NetworkReachability& reference) { return reference.start(); },
    [](kw::NetworkReachability& reference) { reference.cancel(); },
};

std::shared_ptr<GAIReachabilityChecker> GAIReachabilityChecker::initWithDelegate(
    std::weak_ptr<GAIReachabilityDelegate> delegate, const std::string& host) {
  if (host.empty()) {
    GAI_LOG(kGAILogLevelError, "-[GAIReachabilityChecker initWithDelegate:withHost:]",
            "Invalid host specified.");
    return nullptr;
  }
  return std::shared_ptr<GAIReachabilityChecker>(
      new GAIReachabilityChecker(std::move(delegate), host));
}

GAIReachabilityChecker::GAIReachabilityChecker(std::weak_ptr<GAIReachabilityDelegate> delegate,
                                               std::string host)
    : host_(std::move(host)), delegate_(std::move(delegate)) {}

GAIReachabilityChecker::~GAIReachabilityChecker() {
  stop();
}

bool GAIReachabilityChecker::start() {
  std::lock_guard lock(mutex_);
  // Repeated starts keep the running reference and never make a second one.
  if (reachability_) return true;
  // The reference holds the checker weakly: a checker that is gone hears nothing.
  std::shared_ptr<kw::NetworkReachability> created =
      api_->make(host_, weak_from_this(), kw::Delivery::onRunLoop(kw::RunLoop::main()));
  if (!created) return false;
  // A reference that was made but could not start is cancelled before it is dropped, and the
  // checker stays inactive.
  if (!api_->start(*created)) {
    api_->cancel(*created);
    return false;
  }
  reachability_ = std::move(created);
  return true;
}

void GAIReachabilityChecker::stop() {
  std::shared_ptr<kw::NetworkReachability> stopping;
  const GAIReachabilityApi* api = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!reachability_) return;
    // The reference and the table are taken under the lock, but cancel runs only after the lock is
    // released.
    stopping = std::move(reachability_);
    // With the status back at Unknown, the first report after the next start always differs, so
    // the delegate hears it.
    status_ = kGAIReachabilityStatusUnknown;
    api = api_;
  }
  api->cancel(*stopping);
}

bool GAIReachabilityChecker::isActive() const {
  std::lock_guard lock(mutex_);
  return reachability_ != nullptr;
}

GAIReachabilityStatus GAIReachabilityChecker::reachabilityStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void GAIReachabilityChecker::setDelegate(std::weak_ptr<GAIReachabilityDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void GAIReachabilityChecker::setReachabilityApi(const GAIReachabilityApi* api) {
  std::lock_guard lock(mutex_);
  if (reachability_) {
    GAI_LOG(kGAILogLevelError, "-[GAIReachabilityChecker setReachabilityApi:]",
            "Cannot change reachability API while reachability running; call stop first.");
    return;
  }
  // A null table brings back the default.
  api_ = api ? api : &kGAIDefaultReachabilityApi;
}

GAIReachabilityStatus GAIReachabilityChecker::statusForFlags(uint32_t flags) {
  // Reachable without ConnectionRequired gives Reachable, or ViaWWAN when IsWWAN is set. Reachable
  // with ConnectionRequired and ConnectionOnTraffic stays reachable. Adding InterventionRequired,
  // or having ConnectionRequired with neither on-traffic nor on-demand, gives NotReachable.
  if (!(flags & kw::kReachabilityFlagsReachable)) return kGAIReachabilityNotReachable;
  const bool wwan = flags & kw::kReachabilityFlagsIsWWAN;
  const GAIReachabilityStatus reachable =
      wwan ? kGAIReachabilityReachableViaWWAN : kGAIReachabilityReachable;
  if (!(flags & kw::kReachabilityFlagsConnectionRequired)) return reachable;
  const bool automatic = flags & (kw::kReachabilityFlagsConnectionOnTraffic |
                                  kw::kReachabilityFlagsConnectionOnDemand);
  if (!automatic || (flags & kw::kReachabilityFlagsInterventionRequired)) {
    return kGAIReachabilityNotReachable;
  }
  return reachable;
}

void GAIReachabilityChecker::reachabilityDidChangeFlags(kw::ReachabilityFlags flags) {
  {
    // A report that was already on its way when the checker stopped is not passed on.
    std::lock_guard lock(mutex_);
    // Only the check sits under the lock; reachabilityFlagsChanged takes the same mutex itself.
    if (!reachability_) return;
  }
  reachabilityFlagsChanged(flags);
}

void GAIReachabilityChecker::reachabilityFlagsChanged(uint32_t flags) {
  char text[32];
  // The "#" flag adds "0X" inside the width of 8, so flags 2 print "0X000002". Zero prints
  // "00000000", with no prefix.
  std::snprintf(text, sizeof text, "%#08X", flags);
  GAI_LOG(kGAILogLevelInfo, "-[GAIReachabilityChecker reachabilityFlagsChanged:]",
          std::string("Reachability flags update: ") + text);
  const GAIReachabilityStatus status = statusForFlags(flags);
  std::shared_ptr<GAIReachabilityDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    // A repeated status returns here, so the delegate is told only of changes.
    if (status == status_) return;
    status_ = status;
    delegate = delegate_.lock();
  }
  // The call is made outside the lock, so the delegate may call back into the checker, for example
  // stop, without blocking on the mutex.
  if (delegate) delegate->reachabilityStatusChanged(*this, status);
}
