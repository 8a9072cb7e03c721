// Every analytics test process gets a private device root before any test runs, so suites
// that do not make one per test (and the facade's store, opened on first use) never write
// into the host's default root. Fixtures deriving from DeviceRootTest still get their own.
// Its collection endpoints lead to a local port that refuses connections, so a dispatcher
// that no test points at its own server neither asks the resolver for the collection host
// nor sends a hit off this machine, and its requests fail at once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/device/DeviceRoot.h"

namespace {

class PrivateDeviceRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kw-analytics-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    kw::DeviceRoot::setPath(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

class RefusingCollectionEndpoint : public ::testing::Environment {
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
    setenv("DadozaAnalyticsEndpoint", endpoint.c_str(), 1);
    setenv("DadozaAnalyticsSecureEndpoint", endpoint.c_str(), 1);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateDeviceRoot());
const auto* const refusing = ::testing::AddGlobalTestEnvironment(new RefusingCollectionEndpoint());

}  // namespace
