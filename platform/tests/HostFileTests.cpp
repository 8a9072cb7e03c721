// Reads of host files: whole files, heads of files and streams over pipes, each through a
// close-on-exec descriptor; a missing file or a folder reads as nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/HostFile.h"
#include "platform/testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

std::string text(const std::optional<kw::Data>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// The open flags of this process's descriptor for `path` other than `besides`, as the kernel
// tells them; nullopt when none is open.
std::optional<unsigned long> openFlagsOf(const fs::path& path, int besides) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (entry.path().filename() == std::to_string(besides)) continue;
    if (fs::read_symlink(entry.path(), error) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("flags:", 0) == 0) return std::stoul(line.substr(6), nullptr, 8);
    }
  }
  return std::nullopt;
}

class HostFileTest : public ::testing::Test {
 protected:
  void TearDown() override { kw::testing::removeFolderTree(folder_); }
  fs::path write(const std::string& name, const std::string& contents) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  const fs::path folder_ = kw::makeTemporaryFolder("kernwell-host-file");
};

TEST_F(HostFileTest, ReadsWholeFilesAndHeadsAndNothingOfWhatIsNoFile) {
  const std::string large(100'000, 'x');
  const fs::path big = write("big", large + "end");
  const fs::path small = write("small", "abc");
  const fs::path empty = write("empty", "");
  EXPECT_EQ(text(kw::readHostFile(big)), large + "end");
  EXPECT_EQ(text(kw::readHostFile(empty)), "");
  EXPECT_EQ(text(kw::readHostFileHead(big, 4)), "xxxx");
  EXPECT_EQ(text(kw::readHostFileHead(small, 24)), "abc");
  for (const fs::path& nothing : {folder_ / "missing", folder_}) {
    EXPECT_FALSE(kw::readHostFile(nothing)) << nothing;
    EXPECT_FALSE(kw::readHostFileHead(nothing, 4)) << nothing;
  }
  EXPECT_EQ(kw::openHostFileStream(folder_ / "missing"), nullptr);
}

// A pipe is read as it comes; its descriptor, like a whole file's while it is read, is
// close-on-exec, so no program started meanwhile holds it.
TEST_F(HostFileTest, PipesAreReadAsTheyComeAndNoDescriptorIsInherited) {
  const fs::path pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::optional<kw::Data> whole;
  std::thread reader([&] { whole = kw::readHostFile(pipe); });
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // once the reader is there
  ASSERT_GE(writer, 0);
  std::optional<unsigned long> flags;
  for (int i = 0; i < 1000 && !(flags = openFlagsOf(pipe, writer)).has_value(); ++i)
    std::this_thread::yield();
  ASSERT_EQ(::write(writer, "first\n", 6), 6);
  ::close(writer);
  reader.join();
  ASSERT_TRUE(flags.has_value());
  EXPECT_NE(*flags & O_CLOEXEC, 0u);
  EXPECT_EQ(text(whole), "first\n");

  std::unique_ptr<std::istream> stream;
  std::thread opener([&] { stream = kw::openHostFileStream(pipe); });
  const int lines = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(lines, 0);
  opener.join();
  ASSERT_NE(stream, nullptr);
  flags = openFlagsOf(pipe, lines);
  ASSERT_TRUE(flags.has_value());
  EXPECT_NE(*flags & O_CLOEXEC, 0u);
  std::string line;
  ASSERT_EQ(::write(lines, "one\n", 4), 4);
  ASSERT_TRUE(std::getline(*stream, line));
  EXPECT_EQ(line, "one");
  ASSERT_EQ(::write(lines, "two\n", 4), 4);
  ::close(lines);
  ASSERT_TRUE(std::getline(*stream, line));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(std::getline(*stream, line));
  stream.reset();
  EXPECT_FALSE(openFlagsOf(pipe, -1).has_value()) << "the stream closes its descriptor";
}

}  // namespace
