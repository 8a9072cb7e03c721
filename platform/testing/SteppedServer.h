// A loopback server that its test drives one step at a time: it takes a connection, reads or
// writes exactly what the test asks when the test asks, and tells when the client lets the
// connection go. For clients whose behaviour depends on how an exchange moves over time (an
// upload read slowly, an answer that stops halfway), where the test decides what the peer does
// between two steps of its clock.
//
// Not thread-safe: one thread drives it, the test's own or one the test starts. Every wait ends
// after a limit of host time, which only ends a hung test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::testing {

class SteppedServer {
 public:
  // `receiveBuffer` (bytes; 0 for the host's default) bounds what a connection takes in before
  // the server reads it: a small one holds a client's upload back until the server reads, as a
  // slow link does.
  explicit SteppedServer(int receiveBuffer = 0);
  ~SteppedServer();
  SteppedServer(const SteppedServer&) = delete;
  SteppedServer& operator=(const SteppedServer&) = delete;

  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;

  // Waits for the next connection (closing the one before) and reads its request head, the
  // empty line that ends it included. "" when none came, or it closed before its head was
  // whole.
  std::string acceptHead(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads exactly `size` more bytes of the connection and appends them to `into`, taking no
  // more than that from it. False when the client let go first.
  bool read(size_t size, std::string& into,
            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Writes all of `bytes`. False when the client has gone.
  bool write(std::string_view bytes);
  // Waits until the client lets the connection go, reading and dropping what it still sends;
  // true at once when no connection is held. False when it still holds it after `limit`.
  bool waitForClientToLetGo(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The same, appending to `into` what the connection still held (received but not yet handed
  // to the test) and everything the client sent until it let go, by an end or a reset.
  bool readUntilClientLetsGo(std::string& into,
                             std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Connections taken so far.
  size_t connections() const { return connections_; }
  // What the connection has taken in from the client so far, read by the test or not, once
  // every acknowledgement still owed for it has gone to the client: an upload held back by a
  // full receive buffer has stalled when this stays the same. 0 when no connection is held.
  uint64_t takenIn();

 private:
  // Reads what has come, at most `most` bytes, waiting for it until `guard`; false once the
  // client let go or the guard passed.
  bool receiveMore(std::chrono::steady_clock::time_point guard, size_t most);
  void closeClient();

  int fd_ = -1;
  int client_ = -1;
  int port_ = 0;
  size_t connections_ = 0;
  std::string pending_;  // received, not yet handed to the test
};

}  // namespace kw::testing
