// A loopback server that takes each request whole and then holds it: it never answers, or it
// drips an answer a byte at a time (a head promising a long body, then one byte per interval)
// without ever finishing it, until the test has it answer. It notes when a client lets its
// connection go and whether an answer still found the client there, so tests can tell a client
// that gave up on a request from one that still holds its connection open.
//
// Thread-safe: it serves on threads of its own from construction to destruction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kw::testing {

class HoldingServer {
 public:
  enum class Hold { Silent, Drip };

  // Drip sends its next byte every `interval` of host time.
  explicit HoldingServer(Hold hold,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(2000));
  ~HoldingServer();
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;

  // From now on every request, those held included, is answered with `answer` (the raw bytes
  // of a whole HTTP answer) and its connection closed. A held request whose client has gone
  // is not answered. Once only; later calls do nothing.
  void answerAll(std::string answer);

  // Requests that arrived whole (head and body), connections their clients closed while
  // held, and answers written while the client still held its connection.
  size_t requests() const;
  size_t closedByClients() const;
  size_t answered() const;
  // Waits until at least `count` requests arrived whole, or `limit` of host time passed. The
  // limit only ends a hung test.
  bool waitForRequests(size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The same for connections the clients closed while held.
  bool waitForClosedByClients(size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  struct Connection;
  void accept();
  void hold(int client);
  // Reads what the client sent; false once it closed the connection.
  bool readFrom(Connection& connection);
  // Answers a whole request once answerAll was called; true when the connection is done.
  bool answerIfAsked(Connection& connection);
  void count(size_t& counter);
  bool stopping() const;

  Hold hold_;
  std::chrono::milliseconds interval_;
  int fd_ = -1;
  // Closing a pipe's write end makes its read end readable for every thread that polls it.
  int stopPipe_[2] = {-1, -1};
  int answerPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string answer_;
  size_t requests_ = 0;
  size_t closed_ = 0;
  size_t answered_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> holders_;
};

}  // namespace kw::testing
