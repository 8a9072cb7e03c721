// Reachability: a host's platform reachability turned into a three-valued status. The web
// screens make one for the default route each time they load a page and read its status
// once; host-name, address and local Wi-Fi targets and change notifications on a run loop
// are there for other callers. While the notifier runs, the wrapper owns one platform
// reference reporting on the run loop it was started on.
//
// No lock: use a wrapper on one thread. The change notification is posted on the run loop
// of the thread that called startNotifier, and stopNotifier belongs on that same thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/NetworkReachability.h"

using ReachabilityStatus = int64_t;
inline constexpr ReachabilityStatus NotReachable = 0;
inline constexpr ReachabilityStatus ReachableViaWiFi = 1;
inline constexpr ReachabilityStatus ReachableViaWWAN = 2;

inline constexpr const char* kReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";

class Reachability : public kw::NetworkReachabilityDelegate,
                     public std::enable_shared_from_this<Reachability> {
 public:
  // Each returns nullptr when the platform cannot make the reference.
  static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
  static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr_in& address);
  // The default route (0.0.0.0).
  static std::shared_ptr<Reachability> reachabilityForInternetConnection();
  // The link-local network (169.254.0.0), answered by the local Wi-Fi rule.
  static std::shared_ptr<Reachability> reachabilityForLocalWiFi();

  // Stops the notifier and releases the reference.
  ~Reachability() override;
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Posts kReachabilityChangedNotification (object: this wrapper) on the calling thread's
  // run loop with the first flags and whenever they change. False when the notifier already
  // runs or the reference cannot be started.
  bool startNotifier();
  void stopNotifier();

  // The status now; NotReachable when the flags cannot be read.
  ReachabilityStatus currentReachabilityStatus() const;
  // Both rules log the flags first.
  ReachabilityStatus networkStatusForFlags(kw::ReachabilityFlags flags) const;
  ReachabilityStatus localWiFiStatusForFlags(kw::ReachabilityFlags flags) const;
  // True when the flags can be read and a connection must be set up first.
  bool connectionRequired() const;

  // The line logged for `flags` by the rule named `comment` (no trailing newline).
  static std::string flagStatusLine(kw::ReachabilityFlags flags, const char* comment);

  // The platform's report: calls ReachabilityChangedCallback for this wrapper.
  void reachabilityDidChangeFlags(kw::ReachabilityFlags flags) override;

 private:
  explicit Reachability(std::string host);

  std::shared_ptr<kw::NetworkReachability> reachabilityRef_;  // while the notifier runs
  std::string host_;  // what the reference is for, read again for every status
  bool alwaysReturnLocalWiFiStatus_ = false;
};

// The change callback: posts the change notification for `wrapper`.
void ReachabilityChangedCallback(kw::ReachabilityFlags flags, Reachability* wrapper);
