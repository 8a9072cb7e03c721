// A loopback server that answers each request with a head promising more body than it sends:
// a part of the body, then the connection reset. Clients must take such an answer for the
// failure it is, never for a whole (short) body.
//
// Thread-safe: it serves on a thread of its own from construction to destruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace kw::testing {

class CutOffServer {
 public:
  // Each answer is status 200 with `contentType`, promising `promised` bytes and sending only
  // `part`.
  CutOffServer(std::string part, std::string contentType, size_t promised);
  ~CutOffServer();
  CutOffServer(const CutOffServer&) = delete;
  CutOffServer& operator=(const CutOffServer&) = delete;

  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  // Requests answered so far.
  size_t answered() const { return answered_.load(); }

 private:
  void serve();
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<size_t> answered_{0};
  std::thread thread_;
};

}  // namespace kw::testing
