// GAIReachabilityChecker: watches whether the collection host can be reached, through a
// platform reachability reference reporting on the main run loop, and tells its delegate when
// the three-valued status changes. The platform operations it uses (make a reference, start
// it, cancel it) sit in a table that tests may replace while the checker is stopped.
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

// The platform operations, in order: make a reference for a host name with its delegate and
// delivery (none when it cannot be made), start it, cancel it. Dropping the reference releases
// it.
struct GAIReachabilityApi {
  std::shared_ptr<kw::NetworkReachability> (*make)(
      std::string hostName, std::weak_ptr<kw::NetworkReachabilityDelegate> delegate,
      kw::Delivery delivery);
  bool (*start)(kw::NetworkReachability& reference);
  void (*cancel)(kw::NetworkReachability& reference);
};

extern const GAIReachabilityApi kGAIDefaultReachabilityApi;

class GAIReachabilityChecker : public kw::NetworkReachabilityDelegate,
                               public std::enable_shared_from_this<GAIReachabilityChecker> {
 public:
  // None for a missing or empty host (logged "Invalid host specified.").
  static std::shared_ptr<GAIReachabilityChecker> initWithDelegate(
      std::weak_ptr<GAIReachabilityDelegate> delegate, const std::string& host);
  ~GAIReachabilityChecker() override;  // stops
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
  // The reference's report (main thread): reachabilityFlagsChanged unless stopped.
  void reachabilityDidChangeFlags(kw::ReachabilityFlags flags) override;

 private:
  GAIReachabilityChecker(std::weak_ptr<GAIReachabilityDelegate> delegate, std::string host);

  const std::string host_;
  mutable std::mutex mutex_;
  std::weak_ptr<GAIReachabilityDelegate> delegate_;
  std::shared_ptr<kw::NetworkReachability> reachability_;
  GAIReachabilityStatus status_ = kGAIReachabilityStatusUnknown;
  const GAIReachabilityApi* api_ = &kGAIDefaultReachabilityApi;
};
