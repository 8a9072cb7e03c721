#include "platform/net/NetworkReachabilityAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/runloop/Thread.h"

namespace kw {

namespace {

// Reached only through the default route; a connected datagram socket sends nothing.
constexpr const char* kDefaultRouteProbe = "198.51.100.1";
constexpr auto kReportTimeout = std::chrono::seconds(10);

Thread& reachabilityThread() {
  // Lives for the process, so reads made while it exits still find it.
  static auto* thread = new std::shared_ptr<Thread>(Thread::start("com.kernwell.reachability"));
  return **thread;
}

// One read in flight: the report arrives on the reachability thread.
struct PendingRead {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<ReachabilityFlags> flags;
};

void reportArrived(NetworkReachabilityRef, ReachabilityFlags flags, void* info) {
  auto* read = static_cast<PendingRead*>(info);
  std::lock_guard lock(read->mutex);
  if (!read->flags) read->flags = flags;
  read->arrived.notify_all();
}

}  // namespace

std::optional<std::string> networkReachabilityHostForAddress(const sockaddr* address) {
  if (!address) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    if (ipv4->sin_addr.s_addr == htonl(INADDR_ANY)) return std::string(kDefaultRouteProbe);
    if (!inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
  }
  if (address->sa_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

NetworkReachabilityRef networkReachabilityCreateWithAddress(const sockaddr* address) {
  auto host = networkReachabilityHostForAddress(address);
  return host ? networkReachabilityCreateWithName(host->c_str()) : nullptr;
}

std::optional<ReachabilityFlags> networkReachabilityCurrentFlags(const std::string& host) {
  NetworkReachabilityRef target = networkReachabilityCreateWithName(host.c_str());
  if (!target) return std::nullopt;
  // Shared so that a report landing after a time-out still finds it.
  auto read = std::make_shared<PendingRead>();
  NetworkReachabilityContext context{read.get()};
  networkReachabilitySetCallback(target, reportArrived, &context);
  Thread& thread = reachabilityThread();
  thread.runLoop().performAndWait(
      [&] { networkReachabilityScheduleWithRunLoop(target, thread.runLoop()); });
  std::optional<ReachabilityFlags> flags;
  {
    std::unique_lock lock(read->mutex);
    read->arrived.wait_for(lock, kReportTimeout, [&] { return read->flags.has_value(); });
    flags = read->flags;
  }
  // Released on the reachability thread, after any report already queued there has run.
  thread.runLoop().performAndWait([target, read] { networkReachabilityRelease(target); });
  return flags;
}

}  // namespace kw
