// TAGDispatcher: the one process-wide sender of pixel hits. A hit URL passes a token bucket
// (60 hits at once, then one every 2 s) and is written to the hit store; hits are sent later,
// as one GET each, from the dispatcher thread "TAGThread": by a repeating timer (every
// dispatchInterval() seconds, 120 by default) while the network is reachable and the store
// holds hits, by a first attempt one second after the dispatcher is made, and on request. A
// hit is deleted when the server answers 2xx, or when it has been failing for more than four
// hours (reported as a failure); otherwise it is marked failed and tried again no sooner than
// 120 s later. Only http and https URLs are admitted.
//
// Dispatch results are the analytics tracker's: 0 nothing was sent, 1 a hit was sent, 2 a hit
// failed (or was dropped). A dispatch with a callback sends at most one hit and calls it once.
//
// Thread-safe: hits and dispatch requests may come from any thread; the timers, the requests
// in flight and the store's work live on "TAGThread"; reachability changes arrive on the main
// thread and hop there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "analytics/GAIBatchingDispatcher.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/hits/TAGDataProvider.h"
#include "tagmanager/hits/TAGHitSender.h"
#include "tagmanager/hits/TAGNetworking.h"
#include "tagmanager/hits/TAGRateLimiter.h"

namespace kw {
class Timer;
}

using TAGDispatchCallback = std::function<void(GAIDispatchResult result)>;

inline constexpr double kTAGDefaultDispatchInterval = 120.0;
inline constexpr uint64_t kTAGMaxRequestsPerDispatch = 40;
// A hit still failing this long after its first failure is dropped.
inline constexpr double kTAGMaxFailingTime = 14400.0;

class TAGDispatcher : public TAGHitSender, public std::enable_shared_from_this<TAGDispatcher> {
 public:
  // The shared dispatcher, made on first call.
  static std::shared_ptr<TAGDispatcher> instance();
  // Tests: the next instance() makes a new dispatcher (on a new store and queue).
  static void resetForTesting();
  ~TAGDispatcher() override;

  // Admission: wraps the URL when a wrapper is set, drops a URL that is not http(s) (with a
  // warning) or finds no token, else stores it.
  void sendHitToUrl(const std::string& url) override;
  std::shared_ptr<TAGLogger> logger() const override;
  void setLogger(std::weak_ptr<TAGLogger> logger) override;

  // Starts one dispatch on "TAGThread" and returns at once.
  void dispatch();
  void dispatchWithCallback(TAGDispatchCallback callback);

  double dispatchInterval() const { return dispatchInterval_.get(); }
  // 0 or less: no timer.
  void setDispatchInterval(double seconds) { dispatchInterval_.set(seconds); }
  std::string wrapperUrl() const;
  void setWrapperUrl(std::string url);
  std::string wrapperQueryParameter() const;
  void setWrapperQueryParameter(std::string key);
  uint64_t maxRequestsPerDispatch() const { return maxRequestsPerDispatch_.load(); }
  void setMaxRequestsPerDispatch(uint64_t count) { maxRequestsPerDispatch_.store(count); }

  // The network is reachable and the store holds hits.
  bool canDispatch() const;
  // canDispatch() and a positive interval: the timer runs exactly while this holds.
  bool canScheduleDispatch() const;
  // The running timer's interval, 0 without one (waits for "TAGThread").
  double timerInterval() const;
  // Requests in flight (waits for "TAGThread").
  size_t operationCount() const;

  const std::shared_ptr<TAGDataProvider>& store() const { return store_; }
  const std::shared_ptr<TAGNetworking>& network() const { return network_; }
  const std::shared_ptr<TAGRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // Whether a hit URL may be fetched: an absolute http or https URL with a host.
  static bool isDispatchableURL(std::string_view url);

 private:
  TAGDispatcher();
  void start();
  void stop();
  // A dependency of canScheduleDispatch changed; `wasSchedulable` is its value before.
  void canScheduleDispatchMayHaveChanged(bool wasSchedulable);
  void initialDispatch();
  void timerFired();
  void rescheduleDispatch();
  void startTimer();
  void cancelTimer();
  // On "TAGThread".
  void dispatchNow(const TAGDispatchCallback& callback);
  void sendHit(const TAGHit& hit, const TAGDispatchCallback& callback);
  void hitCompleted(TAGNetOperation& operation, const TAGHit& hit,
                    const TAGDispatchCallback& callback);

  static kw::Singleton<TAGDispatcher> shared_;

  const std::shared_ptr<TAGDataProvider> store_;
  const std::shared_ptr<TAGNetworking> network_;
  const std::shared_ptr<TAGRateLimiter> rateLimiter_;
  kw::Observable<double> dispatchInterval_{kTAGDefaultDispatchInterval};
  std::atomic<uint64_t> maxRequestsPerDispatch_{kTAGMaxRequestsPerDispatch};
  mutable kw::Mutex mutex_;
  std::string wrapperUrl_ KW_GUARDED_BY(mutex_);
  std::string wrapperQueryParameter_ KW_GUARDED_BY(mutex_);
  std::weak_ptr<TAGLogger> logger_ KW_GUARDED_BY(mutex_);
  uint64_t hasHitsObservation_ = 0;
  uint64_t reachableObservation_ = 0;
  uint64_t intervalObservation_ = 0;
  // "TAGThread" only.
  std::set<std::shared_ptr<TAGNetOperation>> operations_;
  std::shared_ptr<kw::Timer> timer_;
  std::shared_ptr<kw::Timer> initialTimer_;
};
