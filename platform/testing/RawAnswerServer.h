// A loopback server that answers every request with the same bytes, as they stand (a head of
// any shape, or none at all), then closes the connection cleanly or with a reset. For clients
// facing answers that no well-behaved server would send.
//
// Thread-safe: it serves on a thread of its own from construction to destruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace kw::testing {

class RawAnswerServer {
 public:
  enum class Close { Clean, Reset };

  explicit RawAnswerServer(std::string answer, Close close = Close::Clean);
  ~RawAnswerServer();
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  // Requests answered so far.
  size_t answered() const { return answered_.load(); }

 private:
  void serve();
  std::string answer_;
  Close close_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<size_t> answered_{0};
  std::thread thread_;
};

}  // namespace kw::testing
