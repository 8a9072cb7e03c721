// The font token: the 'CRSH' table's rule, and the token read from a real font file among the
// device's system fonts (a DejaVu face renamed and given the table by fontTools).
#include "crashreporter/setup/CLSFontToken.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/Durodezazar.h"
#include "crashreporter/capture/CLSCrashRecord.h"
#include "crashreporter/capture/CLSHostInfo.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSHostInfoSetup.h"
#include "platform/device/MainBundle.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/ScopedBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

// Each of the two words goes out as four big-endian bytes, shifting by 24, 16, 8 and 0, before the
// text; table(1, 5, "abcde") gives 00 00 00 01 00 00 00 05 and then the five letters, 13 bytes.
std::vector<uint8_t> table(uint32_t version, uint32_t length, const std::string& text) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : {version, length}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// The token is the first `length` bytes after the eight-byte header and may be shorter than the
// rest. Only version 1 is read. In the wrapping case, 8 + 0xffffffff taken in 32 bits is 7, which
// fits in 13 bytes, yet the table must still be rejected. Five bytes cannot hold the header at
// all.
TEST(CLSFontToken, TableHoldsAVersionALengthAndTheText) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<std::string> token;
  } cases[] = {
      {"a token", table(1, 5, "abcde"), "abcde"},
      {"a token with bytes after it", table(1, 3, "abcde"), "abc"},
      {"an empty token", table(1, 0, ""), ""},
      {"another version", table(2, 5, "abcde"), std::nullopt},
      {"a length past the table", table(1, 6, "abcde"), std::nullopt},
      {"a length that wraps", table(1, 0xffffffff, "abcde"), std::nullopt},
      {"a table shorter than its header", {0, 0, 0, 1, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE attaches the case name to any failure inside this iteration.
    EXPECT_EQ(CLSFontTokenFromTable(c.bytes.data(), c.bytes.size()), c.token);
  }
}

class CLSFontTokenFiles : public kw::testing::DeviceRootTest {
 protected:
  // A DejaVu face named `postScript`, with a 'CRSH' table holding `token`.
  void makeFont(const std::string& devicePath, const std::string& postScript,
                const std::string& token) {
    // fontTools' save does not create directories, so the parent folder under hostPath is made
    // first.
    std::filesystem::create_directories(hostPath(devicePath).parent_path());
    // Name ID 6 is the PostScript name in the OpenType name table, set in both the Windows and the
    // Macintosh record. The table data has the same layout as table(): version 1 and a four-byte
    // big-endian length, then the token.
    const std::string script =
        "import sys\n"
        "from fontTools.ttLib import TTFont, newTable\n"
        "font = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\n"
        "font['name'].setName(sys.argv[2], 6, 3, 1, 0x409)\n"
        "font['name'].setName(sys.argv[2], 6, 1, 0, 0)\n"
        "table = newTable('CRSH')\n"
        "token = sys.argv[3].encode()\n"
        "table.data = b'\\x00\\x00\\x00\\x01' + len(token).to_bytes(4, 'big') + token\n"
        "font['CRSH'] = table\n"
        "font.save(sys.argv[1])\n";
    // The script sits inside double quotes, so its own literals use single quotes; the path, name
    // and token are passed as single-quoted argv entries.
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" +
                                hostPath(devicePath).string() + "' '" + postScript + "' '" + token +
                                "'";
    // system returns 0 only if python exited with status 0; the command is printed when it did
    // not.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

// The first read runs before any font exists. A font with a valid table but another PostScript
// name still gives no token, so the match is on the name "Durodezazar".
TEST_F(CLSFontTokenFiles, TokenComesFromTheFontNamedDurodezazar) {
  EXPECT_EQ(CLSFontTokenRead(), std::nullopt);  // no fonts at all
  makeFont("/System/Library/Fonts/Core/Other.ttf", "Other", "not-this-one");
  EXPECT_EQ(CLSFontTokenRead(), std::nullopt);
  makeFont("/System/Library/Fonts/Cache/Durodezazar.ttf", "Durodezazar", "tester-7f3a");
  EXPECT_EQ(CLSFontTokenRead(), "tester-7f3a");
}

// The identifiers the facade allows reach the record's identity line: the device identifier
// and the font token with bit 0 of the collection flags, the vendor identifier with bit 2.
TEST_F(CLSFontTokenFiles, AllowedIdentifiersReachTheIdentityLine) {
  makeFont("/System/Library/Fonts/Cache/Durodezazar.ttf", "Durodezazar", "tester-7f3a");
  // The bundle directory sits next to the device root, and its Info.plist sets
  // DurodezazarSignedForDistribution to true.
  const std::filesystem::path bundle = root().string() + "-bundle";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>DurodezazarSignedForDistribution</key><true/></dict></plist>\n";
  kw::MainBundle::setBundlePath(bundle);

  // Each identifier comes from a callback, so the test controls the exact strings that should
  // reach the record.
  CLSHostConfiguration configuration;
  configuration.installIdentifier = [] { return std::string("install-1"); };
  configuration.deviceIdentifier = [] { return std::string("device-2"); };
  configuration.vendorIdentifier = [] { return std::string("vendor-3"); };
  CLSHostInfoConfigure(configuration);
  const std::string record = (root() / "r.clsrecord").string();
  const std::string marker = (root() / "crash_marker").string();
  CLSContextParameters parameters;
  // Neither flag concerns the install identifier, yet install_id is expected on the line as well.
  parameters.collectionFlags = CLSCollectDeviceIdentifier | CLSCollectVendorIdentifier;
  parameters.recordPath = record.c_str();
  parameters.markerPath = marker.c_str();
  CLSContextInitialize(parameters);
  ASSERT_TRUE(CLSContextIsInitialized());

  const std::filesystem::path path = root() / "identity";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CLSFile file;
  CLSFileInitWithDescriptor(&file, fd);
  // The identity is written to a file of its own, and only its first line is parsed below.
  CLSCrashRecordWriteIdentity(&gCLSContext, &file);
  // The descriptor is closed without a flush; the line is expected whole because the writer puts
  // each ended line on disk.
  close(fd);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  const nlohmann::json identity = nlohmann::json::parse(text)["identity"];
  SCOPED_TRACE(text);
  ASSERT_TRUE(identity.contains("device_id") && identity.contains("vendor_id") &&
              identity.contains("install_id") && identity.contains("font_token"));
  EXPECT_EQ(identity["device_id"], "device-2");
  EXPECT_EQ(identity["vendor_id"], "vendor-3");
  EXPECT_EQ(identity["install_id"], "install-1");
  EXPECT_EQ(identity["font_token"], "tester-7f3a");
  // The main bundle path is process-wide, so it is cleared for later tests.
  kw::MainBundle::setBundlePath({});
}

// A start through the facade hands its collection flags to the host facts, so the font token
// reaches the context without anyone setting the flags by hand. The device answers neither the
// device nor the vendor identifier, so those stay unset.
TEST_F(CLSFontTokenFiles, AFacadeStartCollectsWhatItsFlagsAllow) {
  // The threadsafe death-test style re-runs the test binary up to this statement in the child
  // instead of forking the current state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  makeFont("/System/Library/Fonts/Cache/Durodezazar.ttf", "Durodezazar", "tester-7f3a");
  kw::Dictionary info = kw::testing::ScopedBundle::testApplicationInfo();
  info["DurodezazarSignedForDistribution"] = true;
  kw::testing::ScopedBundle bundle(info);
  // Expectation failures in the child do not reach the parent's result, so the child reports them
  // through its exit code, which must be 0; the empty pattern accepts any standard error.
  EXPECT_EXIT(
      {
        setenv("CrashSubmission", "0", 1);
        unsetenv("CrashReporting");
        auto durodezazar = Durodezazar::startWithAPIKey("token-key");
        EXPECT_TRUE(CLSContextIsInitialized());
        const CLSHostInfo* host = CLSHostInfoCurrent();
        EXPECT_TRUE(host && host->collectionFlags == 15u);
        const kw::Dictionary identification = durodezazar->identificationDictionary();
        const auto token = identification.find("font_token");
        EXPECT_TRUE(token != identification.end() && token->second == kw::Value("tester-7f3a"));
        EXPECT_EQ(identification.count("ios_udid"), 0u);
        EXPECT_EQ(identification.count("ios_vendor_identifier"), 0u);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
