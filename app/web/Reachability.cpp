/*
 * Wraps the platform's network reachability for one host, either a given host name or one derived
 * from an address. Factory functions build the wrapper. currentReachabilityStatus reads the
 * current flags and maps them to NotReachable, ReachableViaWiFi or ReachableViaWWAN, using the
 * local Wi-Fi mapping when the wrapper came from reachabilityForLocalWiFi. startNotifier registers
 * for flag changes on the current run loop, and each change is posted as
 * kReachabilityChangedNotification carrying the wrapper. stopNotifier or the destructor cancels
 * the registration.
 */
#include "app/web/Reachability.h"

#include <arpa/inet.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"

using namespace kw;

namespace {

sockaddr_in ipv4Address(uint32_t hostOrderAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // htonl puts the address into network byte order, as sockaddr_in requires.
  address.sin_addr.s_addr = htonl(hostOrderAddress);
  return address;
}

char flagChar(ReachabilityFlags flags, ReachabilityFlag flag, char letter) {
  return (flags & flag) ? letter : '-';
}

}  // namespace

Reachability::Reachability(std::string host) : host_(std::move(host)) {}

Reachability::~Reachability() {
  stopNotifier();
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
  // The platform makes references for every host name but the empty one.
  if (hostName.empty()) return nullptr;
  // Owned by a shared_ptr from the start, which weak_from_this in startNotifier needs.
  return std::shared_ptr<Reachability>(new Reachability(hostName));
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in& address) {
  auto host = NetworkReachability::hostForAddress(reinterpret_cast<const sockaddr*>(&address));
  // An address the platform cannot turn into a host gives nullptr.
  if (!host) return nullptr;
  return std::shared_ptr<Reachability>(new Reachability(*host));
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return reachabilityWithAddress(ipv4Address(INADDR_ANY));
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
  constexpr uint32_t kLinkLocalNet = 0xA9FE0000;  // 169.254.0.0
  auto wrapper = reachabilityWithAddress(ipv4Address(kLinkLocalNet));
  // Only this flag switches currentReachabilityStatus to the local Wi-Fi mapping.
  if (wrapper) wrapper->alwaysReturnLocalWiFiStatus_ = true;
  return wrapper;
}

void ReachabilityChangedCallback(ReachabilityFlags, Reachability* wrapper) {
  NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, wrapper);
}

void Reachability::reachabilityDidChangeFlags(ReachabilityFlags flags) {
  ReachabilityChangedCallback(flags, this);
}

bool Reachability::startNotifier() {
  // A second start while one is running returns false and keeps the existing reference.
  if (reachabilityRef_) return false;
  // The reference holds the wrapper weakly: the wrapper is not kept alive by its notifier.
  auto reference =
      NetworkReachability::make(host_, weak_from_this(), Delivery::onRunLoop(RunLoop::current()));
  // The reference is stored only after start succeeds, so after a failed start the wrapper can try
  // again.
  if (!reference || !reference->start()) return false;
  reachabilityRef_ = std::move(reference);
  return true;
}

void Reachability::stopNotifier() {
  if (!reachabilityRef_) return;
  reachabilityRef_->cancel();
  reachabilityRef_.reset();
}

std::string Reachability::flagStatusLine(ReachabilityFlags flags, const char* comment) {
  // Example: Reachable plus IsDirect prints "-R ------d": W, R, a space, then t, c, C, i, D, l and
  // d, each shown as '-' when unset.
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
  // The array holds exactly 10 chars with no terminator, so the explicit length is required.
  return "Reachability Flag Status: " + std::string(chars, sizeof chars) + " " + comment;
}

ReachabilityStatus Reachability::networkStatusForFlags(ReachabilityFlags flags) const {
  kw::log(flagStatusLine(flags, "networkStatusForFlags"));
  if (!(flags & kReachabilityFlagsReachable)) return NotReachable;
  // Example: Reachable, ConnectionRequired and ConnectionOnTraffic without InterventionRequired
  // start as NotReachable and become ReachableViaWiFi because the connection starts automatically.
  // Adding IsWWAN makes the result ReachableViaWWAN in every case.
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
  // Both bits must be set; Reachable alone gives NotReachable.
  return (flags & wanted) == wanted ? ReachableViaWiFi : NotReachable;
}

ReachabilityStatus Reachability::currentReachabilityStatus() const {
  auto flags = NetworkReachability::currentFlags(host_);
  // When the flags cannot be read, the status is NotReachable.
  if (!flags) return NotReachable;
  return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(*flags)
                                      : networkStatusForFlags(*flags);
}

bool Reachability::connectionRequired() const {
  auto flags = NetworkReachability::currentFlags(host_);
  // False when the flags cannot be read.
  return flags && (*flags & kReachabilityFlagsConnectionRequired);
}
