// TAGRateLimiter: a token bucket for new hits, on the installed Clock's wall time. The bucket
// holds at most maxTokens tokens and gains one every secondsPerToken; it starts as if last
// filled at the reference date (2001-01-01), so the first request finds it full. A request
// without a token sends the warning "Excessive tracking detected and throttled." to the
// limiter's logger (none by default).
//
// Thread-safe: the whole of tokenAvailable() runs under the limiter's lock.
#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/Mutex.h"
#include "tagmanager/support/TAGLogger.h"

class TAGRateLimiter {
 public:
  static std::shared_ptr<TAGRateLimiter> rateLimiterWithMaxTokens(double maxTokens,
                                                                  double secondsPerToken);

  // Takes one token when there is one.
  bool tokenAvailable();

  double maxTokens() const;
  double secondsPerToken() const;
  double tokens() const;
  // Seconds since the reference date of the last request.
  double lastTrackTime() const;

  void setLogger(std::weak_ptr<TAGLogger> logger);

 private:
  TAGRateLimiter(double maxTokens, double secondsPerToken)
      : maxTokens_(maxTokens), secondsPerToken_(secondsPerToken) {}

  mutable kw::Mutex mutex_;
  const double maxTokens_;
  const double secondsPerToken_;
  double tokens_ KW_GUARDED_BY(mutex_) = 0;
  double lastTrackTime_ KW_GUARDED_BY(mutex_) = 0;
  std::weak_ptr<TAGLogger> logger_ KW_GUARDED_BY(mutex_);
};
