// Thread-safe: start() may be called from any thread, any number of times.
//
// NetworkChangeMonitor: watches the host's network through a routing netlink socket (links
// coming and going, IPv4 and IPv6 routes added and removed) and calls a function after each
// burst of changes, on a watcher thread of its own that lives for the process. It watches the
// network namespace the process was in when it started; a child forked afterwards starts a
// watcher of its own on its first start(). Where netlink cannot be opened, nothing is watched
// and start() says so.
#pragma once

#include <functional>

namespace kw {

class NetworkChangeMonitor {
 public:
  // Starts the process's watcher, which calls `changed` after every burst of link or route
  // changes. Only the first successful start in a process sets the function; later calls
  // do nothing. False when the netlink socket cannot be opened.
  static bool start(std::function<void()> changed);
};

}  // namespace kw
