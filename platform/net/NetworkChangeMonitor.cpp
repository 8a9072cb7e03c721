#include "platform/net/NetworkChangeMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runloop/Thread.h"

namespace kw {

namespace {

constexpr unsigned kWatchedGroups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

bool isWatchedChange(uint16_t type) {
  switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
      return true;
    default:
      return false;
  }
}

// Reads everything waiting on the socket; true when it held a change (or the kernel dropped
// messages because the socket overflowed, which may have hidden one). Only the kernel's own
// messages count.
bool drainChanges(int fd) {
  bool changed = false;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t received = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        changed = true;
        continue;
      }
      return changed;  // EAGAIN: drained
    }
    if (received == 0) return changed;
    if (sender.nl_pid != 0) continue;
    const auto length = static_cast<size_t>(received);
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > length - offset) break;
      if (isWatchedChange(message->nlmsg_type)) changed = true;
      offset += NLMSG_ALIGN(message->nlmsg_len);
    }
  }
}

void watch(int fd, const std::function<void()>& changed) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (drainChanges(fd)) changed();
  }
}

}  // namespace

bool NetworkChangeMonitor::start(std::function<void()> changed) {
  static std::mutex mutex;
  static pid_t watchingIn = 0;
  std::lock_guard lock(mutex);
  // A forked child has none of its parent's threads: it watches with a watcher of its own.
  if (watchingIn == getpid()) return true;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kWatchedGroups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  watchingIn = getpid();
  // Kept for the process, like the network it watches. A parent's handle copied into a forked
  // child is never touched (its thread is not there to join).
  static auto* watchers = new std::vector<std::shared_ptr<Thread>>();
  watchers->push_back(Thread::start("com.kernwell.network-changes",
                                    [fd, changed = std::move(changed)] { watch(fd, changed); }));
  return true;
}

}  // namespace kw
