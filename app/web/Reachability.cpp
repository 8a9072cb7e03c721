#include "app/web/Reachability.h"

#include <arpa/inet.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/NetworkReachabilityAddress.h"
#include "platform/runloop/RunLoop.h"

using namespace kw;

namespace {

sockaddr_in ipv4Address(uint32_t hostOrderAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(hostOrderAddress);
  return address;
}

char flagChar(ReachabilityFlags flags, ReachabilityFlag flag, char letter) {
  return (flags & flag) ? letter : '-';
}

}  // namespace

Reachability::Reachability(NetworkReachabilityRef reference, std::string host)
    : reachabilityRef_(reference), host_(std::move(host)) {}

Reachability::~Reachability() {
  stopNotifier();
  if (reachabilityRef_) networkReachabilityRelease(reachabilityRef_);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
  NetworkReachabilityRef reference = networkReachabilityCreateWithName(hostName.c_str());
  if (!reference) return nullptr;
  return std::shared_ptr<Reachability>(new Reachability(reference, hostName));
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in& address) {
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  auto host = networkReachabilityHostForAddress(generic);
  NetworkReachabilityRef reference = networkReachabilityCreateWithAddress(generic);
  if (!host || !reference) return nullptr;
  return std::shared_ptr<Reachability>(new Reachability(reference, *host));
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return reachabilityWithAddress(ipv4Address(INADDR_ANY));
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
  constexpr uint32_t kLinkLocalNet = 0xA9FE0000;  // 169.254.0.0
  auto wrapper = reachabilityWithAddress(ipv4Address(kLinkLocalNet));
  if (wrapper) wrapper->alwaysReturnLocalWiFiStatus_ = true;
  return wrapper;
}

void ReachabilityChangedCallback(NetworkReachabilityRef, ReachabilityFlags, void* info) {
  auto* wrapper = static_cast<Reachability*>(info);
  NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, wrapper);
}

bool Reachability::startNotifier() {
  // The registration does not own the wrapper: the wrapper unregisters before it goes.
  NetworkReachabilityContext context{this};
  if (!networkReachabilitySetCallback(reachabilityRef_, ReachabilityChangedCallback, &context)) {
    return false;
  }
  scheduled_ = networkReachabilityScheduleWithRunLoop(reachabilityRef_, RunLoop::current());
  return scheduled_;
}

void Reachability::stopNotifier() {
  if (!reachabilityRef_ || !scheduled_) return;
  networkReachabilityUnscheduleFromRunLoop(reachabilityRef_, RunLoop::current());
  scheduled_ = false;
}

std::string Reachability::flagStatusLine(ReachabilityFlags flags, const char* comment) {
  const char chars[] = {
      flagChar(flags, kReachabilityFlagsIsWWAN, 'W'),
      flagChar(flags, kReachabilityFlagsReachable, 'R'),
      ' ',
      flagChar(flags, kReachabilityFlagsTransientConnection, 't'),
      flagChar(flags, kReachabilityFlagsConnectionRequired, 'c'),
      flagChar(flags, kReachabilityFlagsConnectionOnTraffic, 'C'),
      flagChar(flags, kReachabilityFlagsInterventionRequired, 'i'),
      flagChar(flags, kReachabilityFlagsConnectionOnDemand, 'D'),
      flagChar(flags, kReachabilityFlagsIsLocalAddress, 'l'),
      flagChar(flags, kReachabilityFlagsIsDirect, 'd'),
  };
  return "Reachability Flag Status: " + std::string(chars, sizeof chars) + " " + comment;
}

ReachabilityStatus Reachability::networkStatusForFlags(ReachabilityFlags flags) const {
  kw::log(flagStatusLine(flags, "networkStatusForFlags"));
  if (!(flags & kReachabilityFlagsReachable)) return NotReachable;
  ReachabilityStatus status =
      (flags & kReachabilityFlagsConnectionRequired) ? NotReachable : ReachableViaWiFi;
  const bool automatic =
      flags & (kReachabilityFlagsConnectionOnDemand | kReachabilityFlagsConnectionOnTraffic);
  if (automatic && !(flags & kReachabilityFlagsInterventionRequired)) status = ReachableViaWiFi;
  if (flags & kReachabilityFlagsIsWWAN) status = ReachableViaWWAN;
  return status;
}

ReachabilityStatus Reachability::localWiFiStatusForFlags(ReachabilityFlags flags) const {
  kw::log(flagStatusLine(flags, "localWiFiStatusForFlags"));
  const ReachabilityFlags wanted = kReachabilityFlagsReachable | kReachabilityFlagsIsDirect;
  return (flags & wanted) == wanted ? ReachableViaWiFi : NotReachable;
}

ReachabilityStatus Reachability::currentReachabilityStatus() const {
  auto flags = networkReachabilityCurrentFlags(host_);
  if (!flags) return NotReachable;
  return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(*flags)
                                      : networkStatusForFlags(*flags);
}

bool Reachability::connectionRequired() const {
  auto flags = networkReachabilityCurrentFlags(host_);
  return flags && (*flags & kReachabilityFlagsConnectionRequired);
}
