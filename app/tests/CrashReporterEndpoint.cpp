// Every application test process points the crash reporter's settings endpoint at a local
// port that refuses connections, so the reporter that each launch starts neither asks a name
// server for its settings host nor sends anything off this machine; its loads fail at once
// and wait for their retry on the manual clock. Crash capture stays off in this process, so
// the sanitizers keep their own signal handlers (child processes of the application's own
// tests turn it back on).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

class RefusingSettingsEndpoint : public ::testing::Environment {
 public:
  void SetUp() override {
    // Bound but never listening: the port stays ours and every connection to it is refused.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    setenv("DurodezazarAPIEndpoint", endpoint.c_str(), 1);
    setenv("CrashReporting", "0", 1);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

const auto* const refusing = ::testing::AddGlobalTestEnvironment(new RefusingSettingsEndpoint());

}  // namespace
