#include "ads/core/fetching/GADNetwork.h"

#include <utility>

#include "ads/core/fetching/GADEndpoints.h"

// Hands the reachability reports to the monitor; it holds the monitor without owning it, and
// only runs on the enable queue, where the monitor stops it before it goes.
class GADNetwork::Receiver final : public kw::NetworkReachabilityDelegate {
 public:
  explicit Receiver(GADNetwork* monitor) : monitor_(monitor) {}
  void reachabilityDidChangeFlags(kw::ReachabilityFlags flags) override {
    monitor_->setNetworkTypeFromFlags(flags);
  }

 private:
  GADNetwork* const monitor_;
};

std::shared_ptr<GADNetwork> GADNetwork::make(std::optional<std::string> probeHost) {
  return std::shared_ptr<GADNetwork>(
      new GADNetwork(probeHost ? std::move(*probeHost) : GADEndpoints::current().probeHost()));
}

GADNetwork::GADNetwork(std::string probeHost)
    : probeHost_(std::move(probeHost)),
      lockQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.network")),
      enableCheckingQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.network-enable")),
      numbers_(std::make_shared<Numbers>()) {}

GADNetwork::~GADNetwork() {
  // The last reference is gone, so nothing else can switch checking on or off: stop the
  // reference here rather than waiting on the enable queue, which may be this very thread.
  if (reachability_) {
    reachability_->setDispatchQueue(nullptr);
    reachability_->cancel();
  }
}

void GADNetwork::enableNetworkChecking() {
  enableCheckingQueue_->sync([this] {
    if (reachability_) return;
    setNetworkType(kUnknown);
    auto receiver = std::make_shared<Receiver>(this);
    std::shared_ptr<kw::NetworkReachability> reachability = kw::NetworkReachability::make(
        probeHost_, receiver, kw::Delivery::onQueue(enableCheckingQueue_));
    if (!reachability) return;
    if (reachability->setDispatchQueue(enableCheckingQueue_) && reachability->start()) {
      receiver_ = std::move(receiver);
      reachability_ = std::move(reachability);
      selfReference_ = shared_from_this();
    } else {
      reachability->cancel();
    }
  });
}

void GADNetwork::disableNetworkChecking() {
  // Released only after leaving the queue: it may be the last reference.
  std::shared_ptr<GADNetwork> released;
  enableCheckingQueue_->sync([&] {
    if (!reachability_) return;
    reachability_->setDispatchQueue(nullptr);
    reachability_->cancel();
    reachability_.reset();
    receiver_.reset();
    setNetworkType(kUnknown);
    released = std::move(selfReference_);
  });
  // `this` may be gone once `released` goes; nothing after touches it.
}

bool GADNetwork::isCheckingForTesting() const {
  bool checking = false;
  enableCheckingQueue_->sync([&] { checking = reachability_ != nullptr; });
  return checking;
}

uint64_t GADNetwork::networkType() const {
  uint64_t type = 0;
  lockQueue_->sync([&] { type = numbers_->type; });
  return type;
}

uint64_t GADNetwork::lastKnownNetworkType() const {
  uint64_t type = 0;
  lockQueue_->sync([&] { type = numbers_->lastKnown; });
  return type;
}

uint64_t GADNetwork::changeCount() const {
  uint64_t count = 0;
  lockQueue_->sync([&] { count = numbers_->changes; });
  return count;
}

std::optional<std::string> GADNetwork::networkTypeString() const {
  return textOf(networkType());
}

std::optional<std::string> GADNetwork::lastKnownNetworkTypeString() const {
  return textOf(lastKnownNetworkType());
}

void GADNetwork::setNetworkType(uint64_t type) {
  lockQueue_->async([numbers = numbers_, type] {
    if (numbers->type == type) return;
    if (type != kUnknown) {
      ++numbers->changes;
      if (type >= kLocalNetwork) numbers->lastKnown = type;
    }
    numbers->type = type;
  });
}

void GADNetwork::setNetworkTypeFromFlags(kw::ReachabilityFlags flags) {
  if (flags & kw::kReachabilityFlagsIsWWAN) {
    setNetworkType(kCellular);
  } else if (flags & kw::kReachabilityFlagsReachable) {
    setNetworkType(kLocalNetwork);
  } else {
    setNetworkType(kNotReachable);
  }
}

std::optional<std::string> GADNetwork::textOf(uint64_t type) {
  if (type == kLocalNetwork) return "wi";
  if (type == kCellular) return "ed";
  return std::nullopt;
}
