/*
 * Runs a loopback HTTP server: one acceptor thread polls the listening socket and the stop pipe,
 * and each accepted connection gets a holder thread that reads its request until the
 * Content-Length is reached, then stays silent or drips bytes. answerAll stores the answer and
 * closes the answer pipe's write end, which wakes every holder at once; the destructor closes the
 * stop pipe's write end to end all threads. The counters live under mutex_, and changed_ wakes the
 * threads waiting on them.
 */
#include "platform/testing/HoldingServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/text/Ascii.h"

namespace kw::testing {

namespace {

// The head of a dripped answer: a body far longer than any test waits for.
constexpr char kDripHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n";

// How long an answered connection waits for its client to close it before closing itself.
constexpr int kLingerMilliseconds = 5000;

// With waitMilliseconds 0 this only checks, without blocking.
bool readable(int fd, int waitMilliseconds) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, waitMilliseconds) > 0;
}

// The value of the head's Content-Length field, 0 when it has none.
size_t contentLength(const std::string& head) {
  // Starts at the end of the request line, so that line is never taken for a field; each step
  // looks at the text between one CRLF and the next, so "\r\nContent-Length: 12\r\n" gives 12.
  size_t lineStart = head.find("\r\n");
  while (lineStart != std::string::npos) {
    const size_t lineEnd = head.find("\r\n", lineStart + 2);
    if (lineEnd == std::string::npos) break;
    const std::string_view line(head.data() + lineStart + 2, lineEnd - lineStart - 2);
    if (ascii::hasPrefixIgnoringCase(line, "Content-Length:")) {
      // Skips the 15 characters of "Content-Length:"; strtoull skips the blanks after it and stops
      // at the first non-digit.
      return std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
    }
    lineStart = lineEnd;
  }
  return 0;
}

}  // namespace

struct HoldingServer::Connection {
  explicit Connection(int client) : fd(client) {}
  int fd;
  std::string received;
  size_t wholeSize = 0;  // head and body; 0 until the head is whole
  bool whole = false;
  bool dripHeadSent = false;
};

HoldingServer::HoldingServer(Hold hold, std::chrono::milliseconds interval)
    : hold_(hold), interval_(interval) {
  // On any failure the constructor returns with port_ 0 and no acceptor thread, and the destructor
  // closes only the descriptors that are not -1.
  if (pipe2(stopPipe_, O_CLOEXEC) != 0 || pipe2(answerPipe_, O_CLOEXEC) != 0) return;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 16) != 0) {
    return;
  }
  // The address was bound with port 0, so the kernel chose a free port; getsockname reads it back.
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept(); });
}

HoldingServer::~HoldingServer() {
  // The stop pipe becomes readable in every poll, ending the acceptor and each holder; holders_ is
  // read only after the acceptor is joined, since the acceptor adds to it.
  if (stopPipe_[1] >= 0) close(stopPipe_[1]);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& holder : holders_) holder.join();
  for (int fd : {fd_, stopPipe_[0], answerPipe_[0], answerPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string HoldingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HoldingServer::answerAll(std::string answer) {
  std::lock_guard lock(mutex_);
  // A second call finds the write end already closed and keeps the first answer.
  if (answerPipe_[1] < 0) return;
  answer_ = std::move(answer);
  // answer_ is set under the lock before the pipe closes, so a holder woken by the pipe reads the
  // new answer.
  close(answerPipe_[1]);
  answerPipe_[1] = -1;
}

size_t HoldingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t HoldingServer::closedByClients() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

size_t HoldingServer::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

bool HoldingServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked first, so a count already reached returns true at once.
  return changed_.wait_for(lock, limit, [&] { return requests_ >= count; });
}

bool HoldingServer::waitForClosedByClients(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

void HoldingServer::count(size_t& counter) {
  std::lock_guard lock(mutex_);
  ++counter;
  // Notified on every counter change; each waiter rechecks its own predicate.
  changed_.notify_all();
}

bool HoldingServer::stopping() const {
  return readable(stopPipe_[0], 0);
}

void HoldingServer::accept() {
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked before accepting, so no holder starts once stopping has begun.
    if (watched[1].revents != 0) return;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped rather than ending the server.
    if (client < 0) continue;
    holders_.emplace_back([this, client] { hold(client); });
  }
}

bool HoldingServer::readFrom(Connection& connection) {
  char buffer[16384];
  // Must not block, since it also runs after a zero-wait check; EAGAIN means nothing to read yet
  // and counts as still open.
  const ssize_t got = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (got == 0) return false;
  if (connection.whole) return true;  // nothing more is expected; ignored
  connection.received.append(buffer, static_cast<size_t>(got));
  if (connection.wholeSize == 0) {
    const size_t headEnd = connection.received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return true;
    // Passing the head up to headEnd + 2 keeps the last field's CRLF for contentLength; with
    // "\r\n\r\n" at 40 and Content-Length 5, wholeSize is 40 + 4 + 5 = 49.
    connection.wholeSize = headEnd + 4 + contentLength(connection.received.substr(0, headEnd + 2));
  }
  // whole stops further appends, so requests_ counts each connection once.
  if (connection.received.size() >= connection.wholeSize) {
    connection.whole = true;
    count(requests_);
  }
  return true;
}

bool HoldingServer::answerIfAsked(Connection& connection) {
  // Nothing is sent before the request is whole or while answerAll has not closed the answer pipe.
  if (!connection.whole || !readable(answerPipe_[0], 0)) return false;
  // A client that let its connection go gets no answer: the answer would reach nobody.
  if (readable(connection.fd, 0) && !readFrom(connection)) {
    count(closed_);
    return true;
  }
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    answer = answer_;
  }
  // A short or failed send is not counted as answered, but the connection still ends.
  if (send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(answer.size())) {
    count(answered_);
  }
  // Until the client has read the answer and closed: closing first could reset the connection
  // under an answer not yet read.
  shutdown(connection.fd, SHUT_WR);
  // Drains what the client still sends, up to kLingerMilliseconds per wait; recv returning 0 or an
  // error ends it.
  while (readable(connection.fd, kLingerMilliseconds)) {
    char buffer[4096];
    if (recv(connection.fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  return true;
}

void HoldingServer::hold(int client) {
  Connection connection(client);
  // Checked each pass, so closing the stop pipe ends the loop even between drip sends.
  while (!stopping()) {
    if (answerIfAsked(connection)) break;
    // Dripping starts only once the request is whole; the head goes out once, then one "x" per
    // quiet interval.
    const bool dripping = hold_ == Hold::Drip && connection.whole;
    if (dripping && !connection.dripHeadSent) {
      (void)!send(client, kDripHead, sizeof kDripHead - 1, MSG_NOSIGNAL);
      connection.dripHeadSent = true;
    }
    pollfd watched[3] = {
        {client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {answerPipe_[0], POLLIN, 0}};
    // The answer pipe is watched only once the request is whole: once closed it stays readable,
    // and watching it earlier would make this poll spin while the request is still arriving.
    const int ready = poll(watched, connection.whole ? 3 : 2,
                           dripping ? static_cast<int>(interval_.count()) : -1);
    if (ready < 0 && errno != EINTR) break;
    // Zero ready means the interval passed with nothing to read.
    if (ready == 0 && dripping) {
      (void)!send(client, "x", 1, MSG_NOSIGNAL);
      continue;
    }
    // POLLHUP and POLLERR also go through readFrom, whose recv then reports 0 or an error, so a
    // closed client is counted once and the loop ends.
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readFrom(connection)) {
      count(closed_);
      break;
    }
  }
  // Each holder closes its own client descriptor; the destructor only joins the thread.
  close(client);
}

}  // namespace kw::testing
