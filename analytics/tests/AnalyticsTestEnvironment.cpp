// Every analytics test process gets a private device root before any test runs, so suites
// that do not make one per test (and the facade's store, opened on first use) never write
// into the host's default root. Fixtures deriving from DeviceRootTest still get their own.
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

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateDeviceRoot());

}  // namespace
