// sysctlbyname answered from the device profile, with the C library's size protocol.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/device/DeviceProfile.h"
#include "platform/sysctl/Sysctl.h"

namespace {

class Sysctl : public ::testing::Test {
 protected:
  void SetUp() override {
    kw::DeviceProfile profile;
    profile.machine = "iPhone7,1";
    kw::DeviceProfile::setCurrent(profile);
  }
  void TearDown() override { kw::DeviceProfile::setCurrent(std::nullopt); }
};

TEST_F(Sysctl, SizeThenValue) {
  size_t size = 0;
  ASSERT_EQ(kw::sysctlbyname("hw.machine", nullptr, &size, nullptr, 0), 0);
  EXPECT_EQ(size, std::string("iPhone7,1").size() + 1);
  std::string buffer(size, 'x');
  ASSERT_EQ(kw::sysctlbyname("hw.machine", buffer.data(), &size, nullptr, 0), 0);
  EXPECT_STREQ(buffer.c_str(), "iPhone7,1");
}

TEST_F(Sysctl, FailuresSetErrno) {
  char small[4] = {};
  size_t size = sizeof(small);
  EXPECT_EQ(kw::sysctlbyname("hw.machine", small, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(size, sizeof(small));
  EXPECT_EQ(std::string(small, 4), "iPho");

  size = 0;
  EXPECT_EQ(kw::sysctlbyname("hw.nothing", nullptr, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kw::sysctlbyname("hw.machine", nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(kw::sysctlbyname("hw.machine", nullptr, &size, "x", 1), -1);
  EXPECT_EQ(errno, EPERM);
}

}  // namespace
