// A loopback server that answers each request with a head promising more body than it sends:
// a part of the body, then the connection reset. Clients must take such an answer for the
// failure it is, never for a whole (short) body.
//
// Thread-safe: it serves on a thread of its own from construction to destruction.
#pragma once

#include <cstddef>
#include <string>

#include "platform/testing/RawAnswerServer.h"

namespace kw::testing {

class CutOffServer {
 public:
  // Each answer is status 200 with `contentType`, promising `promised` bytes and sending only
  // `part`.
  CutOffServer(const std::string& part, const std::string& contentType, size_t promised)
      : server_("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                    "\r\nContent-Length: " + std::to_string(promised) + "\r\n\r\n" + part,
                RawAnswerServer::Close::Reset) {}

  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const { return server_.url(path); }
  // Requests answered so far.
  size_t answered() const { return server_.answered(); }

 private:
  RawAnswerServer server_;
};

}  // namespace kw::testing
