#include "platform/testing/SteppedServer.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace kw::testing {

namespace {

using HostClock = std::chrono::steady_clock;

// Waits until `fd` has something for `events`, or `guard` passes.
bool ready(int fd, short events, HostClock::time_point guard) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(guard - HostClock::now());
    if (left.count() < 0) return false;
    pollfd watched{fd, events, 0};
    const int got = poll(&watched, 1, static_cast<int>(left.count()));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

}  // namespace

SteppedServer::SteppedServer(int receiveBuffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before listening, so that taken connections start with it and never grow it.
  if (receiveBuffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 8) != 0) {
    return;
  }
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

SteppedServer::~SteppedServer() {
  closeClient();
  if (fd_ >= 0) close(fd_);
}

std::string SteppedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SteppedServer::closeClient() {
  if (client_ >= 0) close(client_);
  client_ = -1;
  pending_.clear();
}

bool SteppedServer::receiveMore(HostClock::time_point guard, size_t most) {
  if (client_ < 0 || !ready(client_, POLLIN, guard)) return false;
  char buffer[16384];
  const ssize_t got = recv(client_, buffer, std::min(most, sizeof buffer), 0);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(got));
  return true;
}

std::string SteppedServer::acceptHead(std::chrono::milliseconds limit) {
  closeClient();
  const auto guard = HostClock::now() + limit;
  if (fd_ < 0 || !ready(fd_, POLLIN, guard)) return "";
  client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return "";
  ++connections_;
  // The head is taken from the connection and nothing after it, so that what follows stays
  // in the connection, where it holds the client back as an unread upload does: each read
  // takes at most what is left of the empty line if the bytes so far start it.
  static constexpr std::string_view kEnd = "\r\n\r\n";
  while (!pending_.ends_with(kEnd)) {
    size_t started = 0;
    for (size_t k = kEnd.size() - 1; k > 0; --k) {
      if (pending_.ends_with(kEnd.substr(0, k))) {
        started = k;
        break;
      }
    }
    if (!receiveMore(guard, kEnd.size() - started)) return "";
  }
  std::string head;
  head.swap(pending_);
  return head;
}

bool SteppedServer::read(size_t size, std::string& into, std::chrono::milliseconds limit) {
  const auto guard = HostClock::now() + limit;
  while (pending_.size() < size) {
    if (!receiveMore(guard, size - pending_.size())) return false;
  }
  into.append(pending_, 0, size);
  pending_.erase(0, size);
  return true;
}

uint64_t SteppedServer::takenIn() {
  if (client_ < 0) return 0;
  // An acknowledgement the kernel holds back for a while goes out now.
  const int now = 1;
  setsockopt(client_, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(client_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_bytes_received;
}

bool SteppedServer::write(std::string_view bytes) {
  while (!bytes.empty() && client_ >= 0) {
    const ssize_t sent = send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return bytes.empty();
}

bool SteppedServer::waitForClientToLetGo(std::chrono::milliseconds limit) {
  std::string dropped;
  return readUntilClientLetsGo(dropped, limit);
}

bool SteppedServer::readUntilClientLetsGo(std::string& into, std::chrono::milliseconds limit) {
  const auto guard = HostClock::now() + limit;
  into += pending_;
  pending_.clear();
  while (client_ >= 0) {
    if (!ready(client_, POLLIN, guard)) return false;
    char buffer[16384];
    const ssize_t got = recv(client_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      closeClient();
      return true;
    }
    into.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace kw::testing
