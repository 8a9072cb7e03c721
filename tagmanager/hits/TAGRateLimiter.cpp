/*
 * Grants one token per request from a bucket that refills in proportion to the wall time since the
 * previous request, all under one lock. A refused request logs its warning only after the lock is
 * released.
 */
#include "tagmanager/hits/TAGRateLimiter.h"

#include <algorithm>

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Clock.h"

std::shared_ptr<TAGRateLimiter> TAGRateLimiter::rateLimiterWithMaxTokens(double maxTokens,
                                                                         double secondsPerToken) {
  return std::shared_ptr<TAGRateLimiter>(new TAGRateLimiter(maxTokens, secondsPerToken));
}

bool TAGRateLimiter::tokenAvailable() {
  std::shared_ptr<TAGLogger> logger;
  {
    kw::MutexLock lock(mutex_);
    // When secondsPerToken is zero or below, no token is ever granted.
    if (secondsPerToken_ > 0) {
      const double now = kw::Clock::current().wallNow().secondsSinceReferenceDate();
      if (tokens_ < maxTokens_) {
        // For example, with maxTokens 10, secondsPerToken 2, tokens 0.5 and 3 seconds since the
        // last request: 0.5 + 3 / 2 = 2 tokens; one is taken and 1 is left.
        tokens_ = std::min(maxTokens_, tokens_ + (now - lastTrackTime_) / secondsPerToken_);
      }
      lastTrackTime_ = now;
      if (tokens_ >= 1.0) {
        tokens_ -= 1.0;
        return true;
      }
    }
    logger = logger_.lock();
  }
  if (logger) logger->warning("Excessive tracking detected and throttled.");
  return false;
}

double TAGRateLimiter::maxTokens() const {
  return maxTokens_;
}

double TAGRateLimiter::secondsPerToken() const {
  return secondsPerToken_;
}

double TAGRateLimiter::tokens() const {
  kw::MutexLock lock(mutex_);
  return tokens_;
}

double TAGRateLimiter::lastTrackTime() const {
  kw::MutexLock lock(mutex_);
  return lastTrackTime_;
}

void TAGRateLimiter::setLogger(std::weak_ptr<TAGLogger> logger) {
  kw::MutexLock lock(mutex_);
  logger_ = std::move(logger);
}
