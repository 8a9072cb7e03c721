#include "platform/net/NetworkReachability.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Singleton.h"
#include "platform/net/NetworkChangeMonitor.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"

namespace kw {

namespace {

// Reached only through the default route; a connected datagram socket sends nothing.
constexpr const char* kDefaultRouteProbe = "198.51.100.1";
constexpr auto kReportTimeout = std::chrono::seconds(10);

}  // namespace

// What one started reference shares between its handle, its evaluations and its deliveries.
struct NetworkReachability::Watch : std::enable_shared_from_this<Watch> {
  std::string host;
  std::weak_ptr<NetworkReachabilityDelegate> delegate;
  Delivery delivery;  // guarded by mutex, like delivering
  bool delivering = true;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  // One evaluation at a time, so reports leave in the order the answers were worked out; a
  // change announced meanwhile asks again once the running evaluation ends.
  bool evaluating = false;
  bool askAgain = false;
  std::optional<ReachabilityFlags> reported;  // the last flags handed to the delivery

  Watch(std::string hostName, std::weak_ptr<NetworkReachabilityDelegate> target, Delivery where)
      : host(std::move(hostName)), delegate(std::move(target)), delivery(std::move(where)) {}

  // Works out the flags on a pool thread and reports them.
  void evaluate();
  void evaluated(ReachabilityFlags flags);
};

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<NetworkReachability::Watch>> started;
  std::optional<ReachabilityFlags> injected;
};

Registry& registry() {
  static auto* instance = new Registry();  // lives for the process
  return *instance;
}

std::optional<ReachabilityFlags> injectedFlags() {
  std::lock_guard lock(registry().mutex);
  return registry().injected;
}

}  // namespace

void NetworkReachability::Watch::evaluate() {
  {
    std::lock_guard lock(mutex);
    if (cancelled.load()) return;
    if (evaluating) {
      askAgain = true;
      return;
    }
    evaluating = true;
  }
  DispatchQueue::global()->async([self = shared_from_this()] {
    const std::optional<ReachabilityFlags> injected = injectedFlags();
    self->evaluated(injected ? *injected : NetworkReachability::flagsForHost(self->host));
  });
}

void NetworkReachability::Watch::evaluated(ReachabilityFlags flags) {
  bool again = false;
  bool changed = false;
  std::optional<Delivery> target;
  {
    std::lock_guard lock(mutex);
    evaluating = false;
    again = askAgain;
    askAgain = false;
    changed = reported != flags;
    reported = flags;
    if (delivering) target = delivery;
  }
  if (changed && target && !cancelled.load()) {
    (*target)([self = shared_from_this(), flags] {
      if (self->cancelled.load()) return;
      if (auto target = self->delegate.lock()) target->reachabilityDidChangeFlags(flags);
    });
  }
  if (again) evaluate();
}

std::shared_ptr<NetworkReachability> NetworkReachability::make(
    std::string hostName, std::weak_ptr<NetworkReachabilityDelegate> delegate, Delivery delivery) {
  if (hostName.empty()) return nullptr;
  return std::shared_ptr<NetworkReachability>(
      new NetworkReachability(std::move(hostName), std::move(delegate), std::move(delivery)));
}

std::shared_ptr<NetworkReachability> NetworkReachability::makeWithAddress(
    const sockaddr* address, std::weak_ptr<NetworkReachabilityDelegate> delegate,
    Delivery delivery) {
  std::optional<std::string> host = hostForAddress(address);
  if (!host) return nullptr;
  return make(std::move(*host), std::move(delegate), std::move(delivery));
}

NetworkReachability::NetworkReachability(std::string hostName,
                                         std::weak_ptr<NetworkReachabilityDelegate> delegate,
                                         Delivery delivery)
    : hostName_(std::move(hostName)),
      watch_(std::make_shared<Watch>(hostName_, std::move(delegate), std::move(delivery))) {}

NetworkReachability::~NetworkReachability() {
  cancel();
}

bool NetworkReachability::start() {
  if (watch_->cancelled.load() || started_.exchange(true)) return false;
  // Without netlink, changes are noticed only when announced.
  NetworkChangeMonitor::start(&NetworkReachability::noteNetworkChange);
  {
    std::lock_guard lock(registry().mutex);
    std::erase_if(registry().started, [](const auto& weak) { return weak.expired(); });
    registry().started.push_back(watch_);
  }
  watch_->evaluate();
  return true;
}

bool NetworkReachability::setDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
  if (watch_->cancelled.load()) return false;
  std::lock_guard lock(watch_->mutex);
  watch_->delivering = queue != nullptr;
  if (queue) watch_->delivery = Delivery::onQueue(std::move(queue));
  return true;
}

void NetworkReachability::cancel() {
  // Evaluations and deliveries in flight see the flag and end without reporting.
  watch_->cancelled.store(true);
}

std::optional<std::string> NetworkReachability::hostForAddress(const sockaddr* address) {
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

ReachabilityFlags NetworkReachability::flagsForHost(const std::string& hostName) {
  if (hostName.empty()) return 0;
  // Names under ".localhost" are this machine's loopback (RFC 6761): no name query is made,
  // so a server set to such a host never leaves the machine.
  std::string_view name = hostName;
  if (name.ends_with('.')) name.remove_suffix(1);
  const std::string lowered = ascii::lowercased(name);
  if (lowered == "localhost" || lowered.ends_with(".localhost")) {
    return flagsForHost("127.0.0.1");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), "443", &hints, &found) != 0 || !found) return 0;
  ReachabilityFlags flags = 0;
  for (addrinfo* entry = found; entry && flags == 0; entry = entry->ai_next) {
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Connecting a datagram socket only picks a route; nothing goes on the wire.
    if (connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) flags = kReachabilityFlagsReachable;
    close(fd);
  }
  freeaddrinfo(found);
  return flags;
}

namespace {

// One synchronous read: the first report, handed over on the pool thread that worked it out.
class PendingRead final : public NetworkReachabilityDelegate {
 public:
  void reachabilityDidChangeFlags(ReachabilityFlags flags) override {
    std::lock_guard lock(mutex_);
    if (!flags_) flags_ = flags;
    arrived_.notify_all();
  }
  std::optional<ReachabilityFlags> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kReportTimeout, [&] { return flags_.has_value(); });
    return flags_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<ReachabilityFlags> flags_;
};

}  // namespace

std::optional<ReachabilityFlags> NetworkReachability::currentFlags(const std::string& hostName) {
  auto read = std::make_shared<PendingRead>();
  std::shared_ptr<NetworkReachability> target = make(hostName, read, Delivery::immediately());
  if (!target || !target->start()) return std::nullopt;
  return read->wait();
}

void NetworkReachability::noteNetworkChange() {
  std::vector<std::shared_ptr<Watch>> watches;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& weak : registry().started) {
      if (auto watch = weak.lock()) watches.push_back(std::move(watch));
    }
  }
  for (const auto& watch : watches) watch->evaluate();
}

namespace {
[[maybe_unused]] const bool gInjectedReset = registerTestReset([] {
  std::lock_guard lock(registry().mutex);
  registry().injected.reset();
});
}  // namespace

void NetworkReachability::setFlagsForTesting(std::optional<ReachabilityFlags> flags) {
  {
    std::lock_guard lock(registry().mutex);
    registry().injected = flags;
  }
  noteNetworkChange();
}

}  // namespace kw
