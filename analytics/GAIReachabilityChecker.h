// GAIReachabilityChecker: watches whether the collection host can be reached, through the
// platform's network reachability scheduled on the main run loop, and tells its delegate when
// the three-valued status changes. The five platform functions it uses sit in a table that
// tests may replace while the checker is stopped.
//
// Thread-safe for start/stop/setters; reports arrive on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/NetworkReachability.h"

enum GAIReachabilityStatus : int32_t {
  kGAIReachabilityStatusUnknown = 0,  // before the first report
  kGAIReachabilityNotReachable = 1,
  kGAIReachabilityReachable = 2,
  kGAIReachabilityReachableViaWWAN = 3,
};

class GAIReachabilityChecker;

class GAIReachabilityDelegate {
 public:
  virtual ~GAIReachabilityDelegate() = default;
  virtual void reachabilityStatusChanged(GAIReachabilityChecker& checker,
                                         GAIReachabilityStatus status) = 0;
};

// The platform functions, in order: create for a host name, set the callback, schedule on a
// run loop, unschedule, release.
struct GAIReachabilityApi {
  kw::NetworkReachabilityRef (*createWithName)(const char* hostName);
  bool (*setCallback)(kw::NetworkReachabilityRef, kw::NetworkReachabilityCallback,
                      const kw::NetworkReachabilityContext*);
  bool (*scheduleWithRunLoop)(kw::NetworkReachabilityRef, kw::RunLoop&);
  bool (*unscheduleFromRunLoop)(kw::NetworkReachabilityRef, kw::RunLoop&);
  void (*release)(kw::NetworkReachabilityRef);
};

extern const GAIReachabilityApi kGAIDefaultReachabilityApi;

class GAIReachabilityChecker {
 public:
  // None for a missing or empty host (logged "Invalid host specified.").
  static std::unique_ptr<GAIReachabilityChecker> initWithDelegate(
      std::weak_ptr<GAIReachabilityDelegate> delegate, const std::string& host);
  ~GAIReachabilityChecker();  // stops
  GAIReachabilityChecker(const GAIReachabilityChecker&) = delete;
  GAIReachabilityChecker& operator=(const GAIReachabilityChecker&) = delete;

  // Watching on the main run loop; true also when already watching.
  bool start();
  // Stops watching and resets the status to 0, so the next report is always passed on.
  void stop();
  bool isActive() const;

  const std::string& host() const { return host_; }
  GAIReachabilityStatus reachabilityStatus() const;
  void setDelegate(std::weak_ptr<GAIReachabilityDelegate> delegate);
  // Refused (logged) while watching.
  void setReachabilityApi(const GAIReachabilityApi* api);

  static GAIReachabilityStatus statusForFlags(uint32_t flags);
  // Called with each report: logs, and tells the delegate when the status changed.
  void reachabilityFlagsChanged(uint32_t flags);

 private:
  GAIReachabilityChecker(std::weak_ptr<GAIReachabilityDelegate> delegate, std::string host);

  const std::string host_;
  mutable std::mutex mutex_;
  std::weak_ptr<GAIReachabilityDelegate> delegate_;
  kw::NetworkReachabilityRef reachability_ = nullptr;
  GAIReachabilityStatus status_ = kGAIReachabilityStatusUnknown;
  const GAIReachabilityApi* api_ = &kGAIDefaultReachabilityApi;
};
