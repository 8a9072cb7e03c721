// The fixture every subsystem's tests derive from: each test gets a fresh, empty device
// root in a temporary folder, made current before the test body and removed once the test has
// ended and the work it left on the queues has run.
#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace kw::testing {

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host folder of this test's device root.
  const std::filesystem::path& root() const { return root_; }
  // The host path of a device path inside this test's root ("/System/Library/Fonts").
  std::filesystem::path hostPath(std::string_view devicePath) const;
  // Writes `contents` to the device path, creating its folders.
  void writeFile(std::string_view devicePath, std::string_view contents) const;

 private:
  std::filesystem::path root_;
};

}  // namespace kw::testing
