/*
 * Serves one fixed answer over loopback TCP. The constructor binds a listening socket to a free
 * port and starts a thread that takes connections one at a time. For each, the thread reads until
 * the request head ends, writes the answer, closes (optionally with a reset) and counts it. The
 * destructor shuts the socket down so that the thread's accept fails and the thread ends before it
 * is joined.
 */
#include "platform/testing/RawAnswerServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw::testing {

RawAnswerServer::RawAnswerServer(std::string answer, Close close)
    : answer_(std::move(answer)), close_(close) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, which getsockname reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 8) != 0) {
    // No thread starts on failure, and url() then names port 0.
    return;
  }
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawAnswerServer::~RawAnswerServer() {
  if (fd_ >= 0) {
    // Shutting the socket down first wakes the accept blocked in serve(), so the join below
    // returns.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  if (thread_.joinable()) thread_.join();
}

std::string RawAnswerServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawAnswerServer::serve() {
  while (true) {
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;  // the listening socket was shut down
    std::string head;
    char buffer[1024];
    // Only the head is read, and any body is left unread; a client that stops early still gets the
    // answer.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    (void)!write(client, answer_.data(), answer_.size());
    if (close_ == Close::Reset) {
      const linger reset{1, 0};  // close with a reset, not a clean end
      setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(client);
    // The count rises only after the connection is closed.
    ++answered_;
  }
}

}  // namespace kw::testing
