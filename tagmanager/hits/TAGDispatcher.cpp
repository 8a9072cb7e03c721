/*
 * Sends stored hits over the network from "TAGThread", as one shared instance that the singleton
 * starts after creation and stops on retirement. sendHitToUrl() wraps, checks and rate-limits a
 * URL, then adds it to the store. A repeating timer runs only while the interval is positive, the
 * network is reachable and the store holds hits; it fetches hits not recently attempted and sends
 * each one, and hitCompleted() then deletes, marks failed or keeps each hit by its outcome.
 * Timers, requests and callbacks hold the dispatcher only weakly.
 */
#include "tagmanager/hits/TAGDispatcher.h"

#include <optional>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "tagmanager/hits/TAGDispatchUtil.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// The one-shot first dispatch comes this many seconds after start().
constexpr double kInitialDispatchDelay = 1.0;
constexpr double kRateLimitTokens = 60;
constexpr double kRateLimitSecondsPerToken = 2.0;

double now() {
  return kw::Clock::current().wallNow().secondsSince1970;
}

}  // namespace

// start() runs in didMake and not in the constructor, because it needs weak_from_this(), which is
// still empty while the constructor runs.
constinit kw::Singleton<TAGDispatcher> TAGDispatcher::shared_({
    .make = [] { return std::shared_ptr<TAGDispatcher>(new TAGDispatcher()); },
    .didMake = [](TAGDispatcher& dispatcher) { dispatcher.start(); },
    .retire = [](TAGDispatcher& dispatcher) { dispatcher.stop(); },
});

std::shared_ptr<TAGDispatcher> TAGDispatcher::instance() {
  return shared_.instance();
}

void TAGDispatcher::resetForTesting() {
  shared_.resetForTesting();
}

// The store and the network are made here; both are used from the first observation that start()
// adds.
TAGDispatcher::TAGDispatcher()
    : store_(TAGDataProvider::make()),
      network_(TAGNetworking::make()),
      rateLimiter_(
          TAGRateLimiter::rateLimiterWithMaxTokens(kRateLimitTokens, kRateLimitSecondsPerToken)) {}

TAGDispatcher::~TAGDispatcher() = default;

void TAGDispatcher::start() {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  // Each observation works out what canScheduleDispatch was before its own dependency changed.
  hasHitsObservation_ = store_->hasHitsObservable().observe([weak](bool before, bool) {
    auto self = weak.lock();
    if (!self) return;
    self->canScheduleDispatchMayHaveChanged(self->dispatchInterval() > 0 &&
                                            self->network_->isReachable() && before);
  });
  reachableObservation_ = network_->isReachableObservable().observe([weak](bool before, bool) {
    auto self = weak.lock();
    if (!self) return;
    self->canScheduleDispatchMayHaveChanged(self->dispatchInterval() > 0 && before &&
                                            self->store_->hasHits());
  });
  intervalObservation_ = dispatchInterval_.observe([weak](double before, double) {
    auto self = weak.lock();
    if (!self) return;
    // canDispatch() supplies the current reachability and hasHits, paired with the interval from
    // before the change.
    self->canScheduleDispatchMayHaveChanged(before > 0 && self->canDispatch());
  });
  // Called after the three observers are in place, so no change between them and this check goes
  // unseen.
  initialDispatch();
}

// The observers go first, so no new rescheduling is queued. The block then clears timers and
// requests on "TAGThread", where they are used, and is waited for.
void TAGDispatcher::stop() {
  store_->hasHitsObservable().removeObserver(hasHitsObservation_);
  network_->isReachableObservable().removeObserver(reachableObservation_);
  dispatchInterval_.removeObserver(intervalObservation_);
  TAGDispatchUtil::background(
      [this] {
        if (initialTimer_) initialTimer_->invalidate();
        initialTimer_.reset();
        cancelTimer();
        // Their completions hold the dispatcher weakly and find it gone.
        operations_.clear();
      },
      true);
  // After the wait, the requests are cancelled, reachability stops, and the store's onExit() waits
  // for every store operation queued so far.
  network_->cancelAllOperations();
  network_->reachability()->stop();
  store_->onExit();
}

// --- admission ----------------------------------------------------------------------------

bool TAGDispatcher::isDispatchableURL(std::string_view url) {
  std::optional<kw::URLParts> parts = kw::parseURL(url);
  if (!parts || !parts->host || parts->host->empty()) return false;
  const std::string scheme = kw::ascii::lowercased(parts->scheme);
  return scheme == "http" || scheme == "https";
}

void TAGDispatcher::sendHitToUrl(const std::string& hitUrl) {
  std::string url = hitUrl;
  {
    kw::MutexLock lock(mutex_);
    if (!wrapperUrl_.empty() && !wrapperQueryParameter_.empty()) {
      url =
          wrapperUrl_ + "?" + wrapperQueryParameter_ + "=" + TAGValueEscapeUtil::urlEncode(hitUrl);
    }
  }
  // Hit URLs come from containers: anything but a well-formed http(s) URL stays out of the
  // store and away from the network.
  if (!isDispatchableURL(url)) {
    TAGLog::warning("Dropped hit with a URL that is not http or https: " + url);
    return;
  }
  // Asked only after the URL check, so rejected URLs are never offered to the limiter. A hit
  // refused here is dropped without a log.
  if (!rateLimiter_->tokenAvailable()) return;
  TAGLog::verbose("Dispatch url: " + url);
  store_->addHitWithURLString(url);
}

std::shared_ptr<TAGLogger> TAGDispatcher::logger() const {
  kw::MutexLock lock(mutex_);
  return logger_.lock();
}

void TAGDispatcher::setLogger(std::weak_ptr<TAGLogger> logger) {
  {
    kw::MutexLock lock(mutex_);
    logger_ = logger;
  }
  // The rate limiter gets the same logger, outside the lock.
  rateLimiter_->setLogger(std::move(logger));
}

std::string TAGDispatcher::wrapperUrl() const {
  kw::MutexLock lock(mutex_);
  return wrapperUrl_;
}

void TAGDispatcher::setWrapperUrl(std::string url) {
  kw::MutexLock lock(mutex_);
  wrapperUrl_ = std::move(url);
}

std::string TAGDispatcher::wrapperQueryParameter() const {
  kw::MutexLock lock(mutex_);
  return wrapperQueryParameter_;
}

void TAGDispatcher::setWrapperQueryParameter(std::string key) {
  kw::MutexLock lock(mutex_);
  wrapperQueryParameter_ = std::move(key);
}

// --- state --------------------------------------------------------------------------------

bool TAGDispatcher::canDispatch() const {
  // Reads the two observables directly, so it can be called from any thread.
  return network_->isReachable() && store_->hasHits();
}

bool TAGDispatcher::canScheduleDispatch() const {
  return dispatchInterval() > 0 && canDispatch();
}

// Returns 0 when no valid repeating timer exists. timer_ lives on "TAGThread", so it is read there
// and waited for.
double TAGDispatcher::timerInterval() const {
  double interval = 0;
  TAGDispatchUtil::background(
      [&] {
        if (timer_ && timer_->isValid()) interval = kw::Clock::toSeconds(timer_->interval());
      },
      true);
  return interval;
}

size_t TAGDispatcher::operationCount() const {
  size_t count = 0;
  TAGDispatchUtil::background([&] { count = operations_.size(); }, true);
  return count;
}

// --- timers -------------------------------------------------------------------------------

void TAGDispatcher::canScheduleDispatchMayHaveChanged(bool wasSchedulable) {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak, wasSchedulable] {
        auto self = weak.lock();
        if (!self) return;
        const bool schedulable = self->canScheduleDispatch();
        if (schedulable != wasSchedulable) {
          self->rescheduleDispatch();
        } else if (wasSchedulable && !self->timer_) {
          self->rescheduleDispatch();
        } else if (wasSchedulable &&
                   kw::Clock::toSeconds(self->timer_->interval()) != self->dispatchInterval()) {
          self->rescheduleDispatch();
        }
      },
      false);
}

void TAGDispatcher::initialDispatch() {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The one-shot fires after the delay whatever the state then, because timerFired() checks
        // again.
        self->initialTimer_ = TAGDispatchUtil::thread().runLoop().addTimerSeconds(
            kInitialDispatchDelay, false, [weak] {
              if (auto dispatcher = weak.lock()) dispatcher->timerFired();
            });
        // The store may have opened (and found hits) before the observations began.
        if (self->canScheduleDispatch() && !self->timer_) self->startTimer();
      },
      false);
}

// Both timers end here, and the check is repeated because conditions may have changed since the
// timer was set.
void TAGDispatcher::timerFired() {
  if (canScheduleDispatch()) dispatch();
}

// Cancels both timers and starts a repeating one only if dispatch is schedulable, so a change to
// false leaves no timer running.
void TAGDispatcher::rescheduleDispatch() {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->initialTimer_) self->initialTimer_->invalidate();
        self->initialTimer_.reset();
        self->cancelTimer();
        if (self->canScheduleDispatch()) self->startTimer();
      },
      false);
}

void TAGDispatcher::startTimer() {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  // The interval is read once, when the timer starts; a later change reaches it only through
  // rescheduleDispatch().
  timer_ = TAGDispatchUtil::thread().runLoop().addTimerSeconds(dispatchInterval(), true, [weak] {
    if (auto self = weak.lock()) self->timerFired();
  });
}

void TAGDispatcher::cancelTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// --- dispatch -----------------------------------------------------------------------------

void TAGDispatcher::dispatch() {
  dispatchWithCallback(nullptr);
}

// A callback limits this dispatch to one hit and hears exactly one result on every path, with no
// data when the dispatcher is already gone.
void TAGDispatcher::dispatchWithCallback(TAGDispatchCallback callback) {
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  TAGDispatchUtil::background(
      [weak, callback = std::move(callback)] {
        auto self = weak.lock();
        if (!self) {
          if (callback) callback(kGAIDispatchNoData);
          return;
        }
        self->dispatchNow(callback);
      },
      false);
}

void TAGDispatcher::dispatchNow(const TAGDispatchCallback& callback) {
  // One dispatch at a time: while any request is in flight, a new dispatch reports no data and
  // sends nothing.
  if (!operations_.empty() || !canDispatch()) {
    if (callback) callback(kGAIDispatchNoData);
    return;
  }
  const uint64_t limit = callback ? 1 : maxRequestsPerDispatch();
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  // On "TAGThread" the store runs the fetch at once, so no other dispatch can start between
  // the fetch and the requests it leads to.
  store_->fetchNotRecentlyAttemptedHitsWithLimit(
      limit, [weak, callback](std::optional<std::vector<TAGHit>> hits) {
        auto self = weak.lock();
        if (!self || !hits || hits->empty()) {
          if (callback) callback(kGAIDispatchNoData);
          return;
        }
        // Each hit gets its own request. With a callback the limit is 1, so the callback is called
        // once.
        for (const TAGHit& hit : *hits) self->sendHit(hit, callback);
      });
}

void TAGDispatcher::sendHit(const TAGHit& hit, const TAGDispatchCallback& callback) {
  if (!isDispatchableURL(hit.dispatchURL)) {
    // Only a store written elsewhere can hold one; it would never be sent.
    TAGLog::warning("Dropped stored hit with a URL that is not http or https: " + hit.dispatchURL);
    // Deleting it keeps it from being fetched again on every later dispatch.
    store_->deleteHits({hit});
    if (callback) callback(kGAIDispatchError);
    return;
  }
  std::weak_ptr<TAGDispatcher> weak = weak_from_this();
  auto operation =
      network_->sendURL(hit.dispatchURL, [weak, hit, callback](TAGNetOperation& ended) {
        auto self = weak.lock();
        if (!self) {
          if (callback) callback(kGAIDispatchNoData);
          return;
        }
        self->hitCompleted(ended, hit, callback);
      });
  // Kept until hitCompleted() erases it, so dispatchNow() and operationCount() see the request
  // while it is in flight.
  operations_.insert(std::move(operation));
}

void TAGDispatcher::hitCompleted(TAGNetOperation& operation, const TAGHit& hit,
                                 const TAGDispatchCallback& callback) {
  // Checked in order. Any 2xx deletes the hit and reports good. Otherwise a hit whose first
  // failure is older than kTAGMaxFailingTime is deleted, even when its request was cancelled. A
  // cancelled request or an unreachable network leaves the hit untouched. Anything else stamps it
  // failed, so the retry delay applies before it is fetched again.
  const int64_t status = operation.statusCode();
  GAIDispatchResult result = kGAIDispatchNoData;
  if (status >= 200 && status <= 299) {
    TAGLog::verbose("Successfully sent hit: " + hit.dispatchURL);
    store_->deleteHits({hit});
    result = kGAIDispatchGood;
  } else if (hit.dispatchTime && now() - hit.dispatchTime->secondsSince1970 > kTAGMaxFailingTime) {
    // Given up on, not sent: deleted, and reported as a failure.
    TAGLog::verbose("Dropped hit failing for more than 4 hours: " + hit.dispatchURL);
    store_->deleteHits({hit});
    result = kGAIDispatchError;
  } else if (operation.isCancelled() || !network_->isReachable()) {
    result = kGAIDispatchNoData;
  } else {
    TAGLog::verbose("Failed to send hit: " + hit.dispatchURL);
    store_->updateFailedHits({hit});
    result = kGAIDispatchError;
  }
  // Found by address because the request arrives by reference. It is erased only after its status
  // and cancellation have been read.
  for (auto it = operations_.begin(); it != operations_.end(); ++it) {
    if (it->get() == &operation) {
      operations_.erase(it);
      break;
    }
  }
  // Called after the erase, so a callback that starts another dispatch on "TAGThread" does not
  // find this request still in flight.
  if (callback) callback(result);
}
