// TAGNetReachability: watches whether one host can be reached, through a platform
// reachability reference that reports on the main run loop, and passes each change of the
// four-valued status to its status block: 0 before the first report, 1 not reachable, 2
// reachable without the cellular network, 3 reachable through it.
//
// Thread-safe: start, stop and the status may be used from any thread; reports, and so the
// status block, arrive on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/net/NetworkReachability.h"

enum TAGNetReachabilityStatus : int32_t {
  kTAGNetReachabilityUnknown = 0,
  kTAGNetReachabilityNotReachable = 1,
  kTAGNetReachabilityReachable = 2,
  kTAGNetReachabilityReachableViaWWAN = 3,
};

class TAGNetReachability : public kw::NetworkReachabilityDelegate,
                           public std::enable_shared_from_this<TAGNetReachability> {
 public:
  using StatusChange = std::function<void(int32_t status)>;

  static std::shared_ptr<TAGNetReachability> initWithHostName(std::string host);
  ~TAGNetReachability() override;  // stops
  TAGNetReachability(const TAGNetReachability&) = delete;
  TAGNetReachability& operator=(const TAGNetReachability&) = delete;

  const std::string& host() const { return host_; }
  void setStatusChange(StatusChange statusChange);
  int32_t reachabilityStatus() const;

  // Starts watching on the main run loop. False when already running or when no reference
  // could be made or started.
  bool start();
  // Stops watching; idempotent.
  void stop();
  bool isRunning() const;

  // Stores `status` and calls the status block with it, when it differs from the current one.
  void setReachabilityStatus(int32_t status);
  // The status that reachability flags stand for.
  static int32_t statusForFlags(kw::ReachabilityFlags flags);

  // The reference's report (main thread).
  void reachabilityDidChangeFlags(kw::ReachabilityFlags flags) override;

 private:
  explicit TAGNetReachability(std::string host) : host_(std::move(host)) {}

  const std::string host_;
  mutable kw::Mutex mutex_;
  StatusChange statusChange_ KW_GUARDED_BY(mutex_);
  int32_t status_ KW_GUARDED_BY(mutex_) = kTAGNetReachabilityUnknown;
  std::shared_ptr<kw::NetworkReachability> reference_ KW_GUARDED_BY(mutex_);
};
