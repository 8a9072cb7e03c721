// Thread-safe: a reference may be started and cancelled from any thread; its delegate is
// called only through the Delivery named at creation.
//
// Network reachability of a host, in the shape of URL loading: make a reference for a host
// name (or a socket address) with a delegate, held weakly, and a Delivery saying where the
// delegate is called; start it; cancel it (or drop it) to stop. Once started, the reference
// works out real flags for the host on a pool thread (name resolution, then whether the host
// has a route: a UDP socket connected to its first usable address, which sends nothing) and
// reports them once, then again each time they change. Every started reference asks again
// when the host's links or routes change (NetworkChangeMonitor) and whenever
// noteNetworkChange() announces a change; an answer equal to the last report is not reported.
// Tests inject flags with setFlagsForTesting(), which every started reference then reports.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/net/Delivery.h"

namespace kw {

// The platform's flag bits.
enum ReachabilityFlag : uint32_t {
  kReachabilityFlagsTransientConnection = 1u << 0,
  kReachabilityFlagsReachable = 1u << 1,
  kReachabilityFlagsConnectionRequired = 1u << 2,
  kReachabilityFlagsConnectionOnTraffic = 1u << 3,
  kReachabilityFlagsInterventionRequired = 1u << 4,
  kReachabilityFlagsConnectionOnDemand = 1u << 5,
  kReachabilityFlagsIsLocalAddress = 1u << 16,
  kReachabilityFlagsIsDirect = 1u << 17,
  kReachabilityFlagsIsWWAN = 1u << 18,
};
using ReachabilityFlags = uint32_t;

// What a started reference reports. Calls arrive through the reference's Delivery, in order.
class NetworkReachabilityDelegate {
 public:
  virtual ~NetworkReachabilityDelegate() = default;
  // The host's flags: first after start(), then whenever they differ from the last report.
  virtual void reachabilityDidChangeFlags(ReachabilityFlags flags) = 0;
};

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
 public:
  // A reference for `hostName` (UTF-8) reporting to `delegate` through `delivery`; not
  // started. nullptr for an empty name.
  static std::shared_ptr<NetworkReachability> make(
      std::string hostName, std::weak_ptr<NetworkReachabilityDelegate> delegate, Delivery delivery);
  // A reference for a socket address: the host text of hostForAddress(). nullptr when the
  // address names none.
  static std::shared_ptr<NetworkReachability> makeWithAddress(
      const sockaddr* address, std::weak_ptr<NetworkReachabilityDelegate> delegate,
      Delivery delivery);

  // Starts watching. Once only: false when already started or cancelled.
  bool start();
  // From now on delegate calls run on `queue` instead of the Delivery given at creation (the
  // platform's dispatch-queue scheduling); nullptr stops delivery, and reports made meanwhile
  // are dropped. False once cancelled.
  bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue);
  // Stops watching; no delegate call is made after cancel() returns unless it was already
  // running on the delivery target. Idempotent; dropping the last reference cancels too.
  void cancel();

  const std::string& hostName() const { return hostName_; }

  NetworkReachability(const NetworkReachability&) = delete;
  NetworkReachability& operator=(const NetworkReachability&) = delete;
  ~NetworkReachability();

  // The host text that stands for an IPv4 or IPv6 socket address: its numeric text, except
  // that the unspecified IPv4 address (0.0.0.0) stands for the default route and is checked
  // through an address only the default route reaches (TEST-NET-2, to which nothing is ever
  // sent). nullopt for a null address or another family.
  static std::optional<std::string> hostForAddress(const sockaddr* address);

  // The host's real flags now, worked out on the calling thread (may block on name
  // resolution). Injected flags play no part.
  static ReachabilityFlags flagsForHost(const std::string& hostName);

  // The flags a reference for `hostName` reports now (injected flags included); nullopt for
  // an empty name or when no report came in time.
  static std::optional<ReachabilityFlags> currentFlags(const std::string& hostName);

  // Every started reference asks again and reports when its answer changed.
  static void noteNetworkChange();
  // Makes every reference report `flags` instead of real answers (nullopt: real answers
  // again), and announces a change.
  static void setFlagsForTesting(std::optional<ReachabilityFlags> flags);

  struct Watch;

 private:
  NetworkReachability(std::string hostName, std::weak_ptr<NetworkReachabilityDelegate> delegate,
                      Delivery delivery);

  const std::string hostName_;
  std::shared_ptr<Watch> watch_;
  std::atomic<bool> started_{false};
};

}  // namespace kw
