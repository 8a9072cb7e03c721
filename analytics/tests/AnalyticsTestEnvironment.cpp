// Every analytics test process gets a private device root before any test runs, so suites
// that do not make one per test (and the facade's store, opened on first use) never write
// into the host's default root. Fixtures deriving from DeviceRootTest still get their own.
// Its collection endpoints lead to a local port that refuses connections, so a dispatcher
// that no test points at its own server neither asks the resolver for the collection host
// nor sends a hit off this machine, and its requests fail at once.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/RefusingPort.h"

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
    port_ = std::make_unique<kw::testing::RefusingPort>();
    if (port_->url().empty()) return;
    setenv("DadozaAnalyticsEndpoint", port_->url().c_str(), 1);
    setenv("DadozaAnalyticsSecureEndpoint", port_->url().c_str(), 1);
  }
  void TearDown() override { port_.reset(); }

 private:
  std::unique_ptr<kw::testing::RefusingPort> port_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateDeviceRoot());
const auto* const refusing = ::testing::AddGlobalTestEnvironment(new RefusingCollectionEndpoint());

}  // namespace
