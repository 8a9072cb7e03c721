// GADNetwork: the network type the device is reached over, as the request parameters "net"
// and "net_last" name it ("wi" local network, "ed" cellular).
//
// This first cut does not watch reachability yet: the type stays unknown and both texts are
// absent. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class GADNetwork {
 public:
  // 0 unknown, 1 not reachable, 2 local network, 3 cellular.
  uint64_t networkType() const { return 0; }
  // The text of the current type, or nullopt for 0 and 1.
  std::optional<std::string> networkTypeString() const { return textOf(networkType()); }
  // The text of the last reachable type, or nullopt.
  std::optional<std::string> lastKnownNetworkTypeString() const { return std::nullopt; }

  static std::optional<std::string> textOf(uint64_t type) {
    if (type == 2) return "wi";
    if (type == 3) return "ed";
    return std::nullopt;
  }
};
