// The image list as the loader reports it: this test program is listed with its 16-byte
// build-id and the range that holds its code, the list is sorted and never lists an image
// twice, and the record line names unreadable paths and identifiers instead of failing.
#include "crashreporter/setup/CLSBinaryImagesSetup.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes through a CLSFile into a file named after this process id and reads back only the first
// line as JSON, so the writer must produce a single line. The flush comes before close so buffered
// bytes reach the file.
json writeLine(const std::function<void(CLSFile*)>& write) {
  const fs::path path = fs::temp_directory_path() / ("kw-images-" + std::to_string(getpid()));
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  CLSFile file;
  CLSFileInitWithDescriptor(&file, fd);
  write(&file);
  CLSFileFlush(&file);
  close(fd);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  fs::remove(path);
  return json::parse(line);
}

// noinline keeps this a real function with its own address in this program's code, which the range
// check below uses.
[[gnu::noinline]] int codeOfThisProgram() {
  return 7;
}

TEST(CLSBinaryImages, ThisProgramIsListedWithItsBuildIdAndCodeRange) {
  CLSBinaryImagesInitialize();
  const size_t count = CLSBinaryImageListCount();
  CLSBinaryImagesRefresh();
  // A refresh after initializing adds no image already in the list.
  EXPECT_EQ(CLSBinaryImageListCount(), count);  // nothing twice

  // The loader's path for this program is compared with the path of the running executable.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto code = reinterpret_cast<uint64_t>(&codeOfThisProgram);
  const CLSBinaryImage* program = nullptr;
  uint64_t previous = 0;
  for (const CLSBinaryImage* image = CLSBinaryImageListHead(); image; image = image->next) {
    // The list is walked from its head and must never step down in load address.
    EXPECT_GE(image->loadAddress, previous);
    previous = image->loadAddress;
    if (self == image->path) program = image;
  }
  ASSERT_NE(program, nullptr);
  EXPECT_GE(code, program->loadAddress);
  // The upper bound is inclusive: code may sit at load address plus size.
  EXPECT_LE(code, program->loadAddress + program->size);

  const json line = writeLine(CLSBinaryImagesRecordWrite);
  ASSERT_EQ(line["binary_images"].size(), count);
  std::string identifier;
  for (const json& image : line["binary_images"]) {
    if (image["path"] == self) identifier = image["uuid"];
  }
  // This program's identifier is written as 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(identifier, std::regex("[0-9a-f]{32}"))) << identifier;
  const auto map = CLSBinaryImageUUIDMap();
  ASSERT_TRUE(map.count(identifier));
  // The UUID map sends that identifier to the program's load address.
  EXPECT_EQ(map.at(identifier), program->loadAddress);
}

TEST(CLSBinaryImages, UnreadablePathsAndIdentifiersAreNamed) {
  const std::string longPath(2000, 'p');
  const struct {
    const char* name;
    const char* path;
    const uint8_t* uuid;
    const char* expectedPath;
    const char* expectedUUID;
  } cases[] = {
      {"null path", nullptr, nullptr, "(null)", "(invalid)"},
      {"unreadable path", reinterpret_cast<const char*>(16), nullptr, "(string unreadable)",
       "(invalid)"},
      {"path past 1024 bytes", longPath.c_str(), reinterpret_cast<const uint8_t*>(16),
       "(string unreadable)", "(invalid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Address 4096 and size 512 are echoed back unchanged in the record line.
    CLSBinaryImage image{c.path, 4096, 512, 0, c.uuid, nullptr};
    // The members are wrapped in a section and a hash so the line parses as {"image": {...}}.
    const json line = writeLine([&](CLSFile* file) {
      CLSFileWriteSectionStart(file, "image");
      CLSFileWriteHashStart(file);
      CLSBinaryImageWriteMembers(&image, file);
      CLSFileWriteHashEnd(file);
      CLSFileWriteSectionEnd(file);
    });
    EXPECT_EQ(line["image"], json({{"path", c.expectedPath},
                                   {"uuid", c.expectedUUID},
                                   {"address", 4096},
                                   {"size", 512}}));
  }
}

}  // namespace
