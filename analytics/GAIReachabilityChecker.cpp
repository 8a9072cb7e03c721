#include "analytics/GAIReachabilityChecker.h"

#include <cstdio>

#include "analytics/GAILog.h"
#include "platform/runloop/RunLoop.h"

const GAIReachabilityApi kGAIDefaultReachabilityApi = {
    &kw::networkReachabilityCreateWithName,
    &kw::networkReachabilitySetCallback,
    &kw::networkReachabilityScheduleWithRunLoop,
    &kw::networkReachabilityUnscheduleFromRunLoop,
    &kw::networkReachabilityRelease,
};

namespace {

void reachabilityCallback(kw::NetworkReachabilityRef, kw::ReachabilityFlags flags, void* info) {
  static_cast<GAIReachabilityChecker*>(info)->reachabilityFlagsChanged(flags);
}

}  // namespace

std::unique_ptr<GAIReachabilityChecker> GAIReachabilityChecker::initWithDelegate(
    std::weak_ptr<GAIReachabilityDelegate> delegate, const std::string& host) {
  if (host.empty()) {
    GAI_LOG(kGAILogLevelError, "-[GAIReachabilityChecker initWithDelegate:withHost:]",
            "Invalid host specified.");
    return nullptr;
  }
  return std::unique_ptr<GAIReachabilityChecker>(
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
  if (reachability_) return true;
  kw::NetworkReachabilityRef created = api_->createWithName(host_.c_str());
  if (!created) return false;
  const kw::NetworkReachabilityContext context{this};
  if (!api_->setCallback(created, &reachabilityCallback, &context) ||
      !api_->scheduleWithRunLoop(created, kw::RunLoop::main())) {
    api_->release(created);
    return false;
  }
  reachability_ = created;
  return true;
}

void GAIReachabilityChecker::stop() {
  kw::NetworkReachabilityRef stopping = nullptr;
  const GAIReachabilityApi* api = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!reachability_) return;
    stopping = reachability_;
    reachability_ = nullptr;
    status_ = kGAIReachabilityStatusUnknown;
    api = api_;
  }
  // Outside the lock: unscheduling waits for a report in progress, which takes the lock.
  api->unscheduleFromRunLoop(stopping, kw::RunLoop::main());
  api->release(stopping);
  std::lock_guard lock(mutex_);
  status_ = kGAIReachabilityStatusUnknown;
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
  api_ = api ? api : &kGAIDefaultReachabilityApi;
}

GAIReachabilityStatus GAIReachabilityChecker::statusForFlags(uint32_t flags) {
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

void GAIReachabilityChecker::reachabilityFlagsChanged(uint32_t flags) {
  char text[32];
  std::snprintf(text, sizeof text, "%#08X", flags);
  GAI_LOG(kGAILogLevelInfo, "-[GAIReachabilityChecker reachabilityFlagsChanged:]",
          std::string("Reachability flags update: ") + text);
  const GAIReachabilityStatus status = statusForFlags(flags);
  std::shared_ptr<GAIReachabilityDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (status == status_) return;
    status_ = status;
    delegate = delegate_.lock();
  }
  if (delegate) delegate->reachabilityStatusChanged(*this, status);
}
