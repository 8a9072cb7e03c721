// GADNetwork: watches whether the probe host (GADEndpoints::probeHost) is reachable and over
// which kind of network, and keeps the current network type, the last reachable type and the
// number of changes. The request parameters "net" and "net_last" are its texts ("wi" local
// network, "ed" cellular).
//
// Thread-safe. The numbers live on the "com.dadoza.rodud.network" queue (reads wait, writes
// are queued); switching on and off and the reachability reports run on the
// "com.dadoza.rodud.network-enable" queue. While checking is on, the monitor keeps itself
// alive; switching off lets it go, after leaving its queue, so the last owner may be the
// monitor itself. Its destructor never waits on its own queues.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/net/NetworkReachability.h"

class GADNetwork : public std::enable_shared_from_this<GADNetwork> {
 public:
  // Network types.
  enum : uint64_t { kUnknown = 0, kNotReachable = 1, kLocalNetwork = 2, kCellular = 3 };

  // A monitor with checking off and all numbers 0. `probeHost` replaces the configured host.
  static std::shared_ptr<GADNetwork> make(std::optional<std::string> probeHost = std::nullopt);
  ~GADNetwork();
  GADNetwork(const GADNetwork&) = delete;
  GADNetwork& operator=(const GADNetwork&) = delete;

  // Starts watching the probe host (nothing when already watching). The type is unknown until
  // the first report.
  void enableNetworkChecking();
  // Stops watching: the type becomes unknown (not counted as a change; the last known type
  // stays).
  void disableNetworkChecking();
  bool isCheckingForTesting() const;

  uint64_t networkType() const;
  uint64_t lastKnownNetworkType() const;
  uint64_t changeCount() const;
  // The text of the current type, or nullopt for 0 and 1.
  std::optional<std::string> networkTypeString() const;
  // The text of the last reachable type, or nullopt.
  std::optional<std::string> lastKnownNetworkTypeString() const;

  // Queues the change of type: a different non-zero type counts one change and, when
  // reachable, becomes the last known type; 0 only clears the current type.
  void setNetworkType(uint64_t type);
  // 3 when the flags say cellular, else 2 when reachable, else 1.
  void setNetworkTypeFromFlags(kw::ReachabilityFlags flags);

  static std::optional<std::string> textOf(uint64_t type);

 private:
  struct Numbers {
    uint64_t type = 0;
    uint64_t lastKnown = 0;
    uint64_t changes = 0;
  };
  class Receiver;

  explicit GADNetwork(std::string probeHost);

  const std::string probeHost_;
  const std::shared_ptr<kw::DispatchQueue> lockQueue_;
  const std::shared_ptr<kw::DispatchQueue> enableCheckingQueue_;
  // Written on the lock queue only; queued writes hold it, not the monitor.
  const std::shared_ptr<Numbers> numbers_;
  // On the enable queue only.
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<kw::NetworkReachability> reachability_;
  std::shared_ptr<GADNetwork> selfReference_;
};
