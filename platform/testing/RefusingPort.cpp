/*
 * Binds a TCP socket to a free loopback port but never listens on it, so connections are refused.
 * The socket stays open while the object lives, which keeps the port taken.
 */
#include "platform/testing/RefusingPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw::testing {

RefusingPort::RefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  // This is reached only when every step succeeded.
  url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace kw::testing
