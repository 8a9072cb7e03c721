// Thread-safe: every function may be called from any thread except the reachability
// thread itself.
//
// Address targets and a synchronous read of the flags, over the host-name references of
// NetworkReachability.h. An address reference is a host-name reference for the address's
// numeric text; the unspecified IPv4 address (0.0.0.0) stands for the default route and is
// checked through an address that only the default route reaches (TEST-NET-2, to which
// nothing is ever sent). The synchronous read asks a fresh reference on the platform's
// reachability thread and waits for its first report, so flags injected for tests answer
// exactly as they do to scheduled references.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

#include "platform/net/NetworkReachability.h"

namespace kw {

// The host text that stands for an IPv4 or IPv6 socket address; nullopt for a null address
// or another family.
std::optional<std::string> networkReachabilityHostForAddress(const sockaddr* address);

// A new reference for the address (see above), or nullptr when it names none. The caller
// releases it with networkReachabilityRelease.
NetworkReachabilityRef networkReachabilityCreateWithAddress(const sockaddr* address);

// The flags that a reference for `host` reports now; nullopt for an empty host or when no
// report came in time.
std::optional<ReachabilityFlags> networkReachabilityCurrentFlags(const std::string& host);

}  // namespace kw
