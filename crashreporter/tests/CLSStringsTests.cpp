// Start-up text helpers.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "crashreporter/setup/CLSStrings.h"
#include "platform/device/DeviceProfile.h"

namespace {

TEST(CLSStringsTest, HexDigestsAndFileNames) {
  // Each byte becomes two lowercase hex digits in input order, so 0x0f gives "0f" and 0xa0 gives
  // "a0"; no bytes give an empty text.
  EXPECT_EQ(CLSHexStringFromData({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(CLSHexStringFromData({}), "");
  // The expected values are the SHA-1 digests of "abc" and of the empty text, in lowercase hex.
  EXPECT_EQ(CLSSHA1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(CLSSHA1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Two texts: the second, then the first.
  EXPECT_EQ(CLSSHA1Hex("c", "ab"), CLSSHA1Hex("abc"));
  // The session file name is the identifier lowercased with its hyphens dropped: 35 characters in,
  // 32 out.
  EXPECT_EQ(CLSSessionFileName("5E0A1B2C3D4E-0001-0A0B-616263646566"),
            "5e0a1b2c3d4e00010a0b616263646566");
}

TEST(CLSStringsTest, GeneratedUUIDsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string uuid = CLSGenerateUUIDString();
    // Uppercase hex only, the version digit always 4 and the variant digit 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(CLSStringsTest, SysctlTextsComeFromTheDeviceProfile) {
  const char* machine = CLSContextCopySysctlString("hw.machine");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine, *kw::DeviceProfile::current().sysctlString("hw.machine"));
  free(const_cast<char*>(machine));  // no context here: the copy is the heap's
  // An unknown name and a null name both give null rather than an empty text.
  EXPECT_EQ(CLSContextCopySysctlString("hw.nothing"), nullptr);
  EXPECT_EQ(CLSContextCopySysctlString(nullptr), nullptr);
}

}  // namespace
