// The Mach-O slice reader over real files: thin and fat executables, the facts of their load
// commands, files that cannot be opened, and headers that claim more than their bytes hold.
#include "crashreporter/setup/CLSMachO.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashreporter/capture/CLSMemory.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "crashreporter/setup/CLSExecutableInfoSetup.h"
#include "crashreporter/tests/MachOTestFiles.h"

namespace fs = std::filesystem;
using machotest::Bytes;

namespace {

// Each test gets its own temporary directory, named by process id and test name, so concurrent
// runs and separate tests never share files; TearDown removes it with everything in it.
class CLSMachOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("kw-macho-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The stream is a temporary, so it is closed and the bytes are on disk before the path is
  // returned to the caller.
  std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  fs::path directory_;
};

// Gathered per slice by readSlices; a field keeps its default when the slice has no command of
// that kind, and commands counts every load command the walk visited.
struct SliceFacts {
  std::string architecture;
  std::string uuid;
  uint64_t textSize = 0;
  std::string minimumOS;
  std::string sdk;
  bool encrypted = false;
  uint32_t commands = 0;
};

// Enumerates the slices of the byte range and walks each slice's load commands into a SliceFacts,
// in the order the reader yields them. The walk takes a pointer to a local copy of the slice.
// Every field is a value or a std::string copy, so the result stays usable after the bytes are
// gone.
std::vector<SliceFacts> readSlices(const uint8_t* bytes, uint64_t size) {
  std::vector<SliceFacts> slices;
  CLSMachOEnumerateSlicesInBytes(bytes, size, [&](const CLSMachOSlice& found) {
    CLSMachOSlice slice = found;
    SliceFacts facts;
    CLSMachOSliceEnumerateLoadCommands(
        &slice, [&](uint32_t type, uint32_t length, const uint8_t* c) {
          ++facts.commands;
          if (type == CLSMachOLoadCommandUUID) {
            // Sixteen UUID bytes make 32 hex digits, plus the terminator.
            char hex[33];
            CLSHexEncode(CLSMachOGetUUID(c, length), 16, hex);
            facts.uuid = hex;
          }
          if (type == CLSMachOLoadCommandVersionMinIPhoneOS) {
            facts.minimumOS = CLSMachOVersionString(CLSMachOGetMinimumOSVersion(c, length));
            facts.sdk = CLSMachOVersionString(CLSMachOGetSDKVersion(c, length));
          }
          if (type == CLSMachOLoadCommandEncryptionInfo ||
              type == CLSMachOLoadCommandEncryptionInfo64) {
            facts.encrypted = CLSMachOGetEncrypted(c, length);
          }
          // Only a nonzero size is kept, so a command that is not the text segment cannot
          // overwrite a size already found.
          if (uint64_t text = CLSMachOGetTextSegmentSize(type, c, length)) facts.textSize = text;
        });
    facts.architecture = CLSMachOSliceGetArchitectureName(slice);
    slices.push_back(facts);
  });
  return slices;
}

// The arm64 slice keeps the helper's defaults, with cryptid set. The armv7 slice is 32-bit with
// CPU type 12 and subtype 9, the pair the name table below maps to "armv7". It has its own UUID
// seed and text size. In the fat file, armv7 comes first in the table, so it must come first in
// the results.
TEST_F(CLSMachOTest, ThinAndFatFilesYieldTheirSlicesInTableOrder) {
  machotest::Thin arm64;
  arm64.cryptid = 1;
  machotest::Thin armv7;
  armv7.is64 = false;
  armv7.cpuType = 12;
  armv7.cpuSubtype = 9;
  armv7.uuidSeed = 0xa0;
  armv7.textSize = 0x2000;

  const std::string thinPath = write("thin", machotest::thin(arm64));
  const std::string fatPath = write("fat", machotest::fat({armv7, arm64}));
  CLSMachOFile thin;
  ASSERT_TRUE(CLSMachOFileInitWithPath(&thin, thinPath.c_str()));
  std::vector<SliceFacts> slices = readSlices(thin.start, thin.size);
  // The file can be destroyed at once because readSlices copied everything it needed out of the
  // mapping.
  CLSMachOFileDestroy(&thin);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].architecture, "arm64");
  // A seed of 0 gives bytes 00 through 0f; the armv7 seed 0xa0 gives a0 through af.
  EXPECT_EQ(slices[0].uuid, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(slices[0].textSize, 0x4000u);
  EXPECT_EQ(slices[0].minimumOS, "7.1.0");
  EXPECT_EQ(slices[0].sdk, "8.4.0");
  EXPECT_TRUE(slices[0].encrypted);

  CLSMachOFile fat;
  ASSERT_TRUE(CLSMachOFileInitWithPath(&fat, fatPath.c_str()));
  slices = readSlices(fat.start, fat.size);
  CLSMachOFileDestroy(&fat);
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(slices[0].architecture, "armv7");
  EXPECT_EQ(slices[0].uuid, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(slices[0].textSize, 0x2000u);
  EXPECT_FALSE(slices[0].encrypted);
  EXPECT_EQ(slices[1].architecture, "arm64");

  // The executable facts join the slices' names and identifiers, and the application's
  // slice dictionary pairs them up.
  std::string architectures, uuids, minimumOS, sdk;
  bool encrypted = false;
  uint64_t textSize = 0;
  // The lists join the slices' values with ':' in table order. encrypted comes out true because
  // one slice, arm64, is encrypted.
  CLSExecutableSliceLists(fatPath.c_str(), nullptr, &architectures, &uuids, &minimumOS, &sdk,
                          &encrypted, &textSize);
  EXPECT_EQ(architectures, "armv7:arm64");
  EXPECT_EQ(uuids, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf:000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(minimumOS, "7.1.0");
  EXPECT_TRUE(encrypted);
  const auto dictionary = CLSExecutableSlicesFromLists(architectures.c_str(), uuids.c_str());
  ASSERT_TRUE(dictionary.has_value());
  EXPECT_EQ(dictionary->at("armv7"), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(dictionary->at("arm64"), "000102030405060708090a0b0c0d0e0f");
  // Two names against one identifier cannot be paired, so no dictionary is made.
  EXPECT_FALSE(CLSExecutableSlicesFromLists("armv7:arm64", "a0a1").has_value());
}

// Only a regular file of at least 16 bytes opens. A missing path, a directory and a 15-byte file
// fail and leave fd at -1 and start null. Destroy is still called in every case, so it must accept
// a file that never opened.
TEST_F(CLSMachOTest, OnlyRegularFilesOfSixteenBytesOpen) {
  const struct {
    const char* name;
    std::string path;
    bool opens;
  } cases[] = {
      {"missing", (directory_ / "missing").string(), false},
      {"directory", directory_.string(), false},
      {"fifteen bytes", write("short", Bytes(15, 0xfe)), false},
      {"sixteen bytes", write("sixteen", Bytes(16, 0xfe)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLSMachOFile file;
    EXPECT_EQ(CLSMachOFileInitWithPath(&file, c.path.c_str()), c.opens);
    if (c.opens) {
      EXPECT_EQ(file.size, 16u);
      // A file that is not Mach-O is one slice without a CPU type, whose commands cannot be read.
      std::vector<CLSMachOSlice> slices;
      CLSMachOFileEnumerateSlices(&file, [&](const CLSMachOSlice& s) { slices.push_back(s); });
      ASSERT_EQ(slices.size(), 1u);
      EXPECT_FALSE(CLSMachOSliceEnumerateLoadCommands(&slices[0],
                                                      [](uint32_t, uint32_t, const uint8_t*) {}));
    } else {
      EXPECT_EQ(file.fd, -1);
      EXPECT_EQ(file.start, nullptr);
    }
    CLSMachOFileDestroy(&file);
  }
}

// Headers that claim more than the bytes hold are read only as far as the bytes go.
TEST_F(CLSMachOTest, HeadersThatOverstateTheirSizeStopAtTheEnd) {
  // The header claims 100000 more commands than are present; the walk stops after the 4 that fit
  // in the bytes.
  machotest::Thin overstated;
  overstated.extraCommandCount = 100000;
  Bytes zeroSize = machotest::thin({});
  // 32 is the size of the 64-bit Mach-O header, and +4 skips the first command's type to reach its
  // size field.
  memset(zeroSize.data() + 32 + 4, 0, 4);  // first command's size 0
  Bytes tooLong = machotest::thin({});
  // A size of 0x7fffffff runs far past the buffer, so not even the first command is reported.
  const uint32_t huge = 0x7fffffff;
  memcpy(tooLong.data() + 32 + 4, &huge, 4);
  Bytes fatMany = machotest::fat({machotest::Thin{}});
  // Bytes 4 to 7 of the fat header hold the big-endian entry count, so byte 7 is its low byte. 48
  // bytes are the 8-byte header plus two 20-byte entries.
  fatMany[7] = 0xff;   // 255 entries claimed; 48 bytes hold two: the real one, whose slice now
  fatMany.resize(48);  // lies outside, and one of zeros, a slice at offset 0 (not Mach-O)
  Bytes fatOutside = machotest::fat({machotest::Thin{}});
  // The first entry starts at byte 8. Its offset field is big-endian at bytes 16 to 19, so byte 16
  // is the high byte, and 0x7f there puts the offset at 0x7f000000 or more.
  fatOutside[16] = 0x7f;  // the slice's offset points past the end
  Bytes truncated = machotest::thin({});
  // Twenty bytes are fewer than the 32-byte header: the bytes still make one slice, but no
  // commands are read from it.
  truncated.resize(20);

  const struct {
    const char* name;
    Bytes bytes;
    size_t slices;
    uint32_t commands;
  } cases[] = {
      {"more commands than bytes", machotest::thin(overstated), 1, 4},
      {"a command of size zero", zeroSize, 1, 0},
      {"a command longer than the file", tooLong, 1, 0},
      {"a fat table longer than the file", fatMany, 1, 0},
      {"a slice outside the file", fatOutside, 0, 0},
      {"a truncated header", truncated, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SliceFacts> slices = readSlices(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(slices.size(), c.slices);
    if (!slices.empty()) {
      EXPECT_EQ(slices[0].commands, c.commands);
    }
  }
}

// Type 0x0100000C is ARM with the 64-bit flag; subtype 2 is arm64e and subtype 0 is plain arm64.
// The last row sets the subtype's high capability bit, which must not change the name. An unlisted
// type such as 18 is "unknown".
TEST(CLSMachONames, ArchitecturesAndVersions) {
  const struct {
    int32_t type;
    int32_t subtype;
    const char* name;
  } architectures[] = {{0x0100000C, 0, "arm64"},
                       {12, 11, "armv7s"},
                       {12, 9, "armv7"},
                       {12, 6, "armv6"},
                       {0x01000007, 3, "x86_64"},
                       {7, 3, "i386"},
                       {0x0100000C, 2, "arm64e"},
                       {18, 0, "unknown"},
                       {0x01000007, static_cast<int32_t>(0x80000003), "x86_64"}};
  for (const auto& a : architectures) {
    EXPECT_STREQ(CLSMachOArchitectureName(a.type, a.subtype), a.name) << a.type << "/" << a.subtype;
  }
  const struct {
    uint32_t packed;
    const char* text;
  } versions[] = {
      {0x00070100, "7.1.0"}, {0x000a0f03, "10.15.3"}, {0, "0.0.0"}, {0xffffffff, "65535.255.255"}};
  for (const auto& v : versions)
    EXPECT_EQ(CLSMachOVersionString(CLSMachODecodeVersion(v.packed)), v.text);
}

}  // namespace
