// A loopback port that refuses every connection: bound but never listening, so the port stays
// this process's and nothing else can take it. Servers a test process must not reach (nor
// resolve) are pointed at it; their requests fail at once.
#pragma once

#include <string>

namespace kw::testing {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // "http://127.0.0.1:<port>", or empty when no port could be bound.
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

}  // namespace kw::testing
