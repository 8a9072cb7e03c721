// Writing and copying through descriptors: a whole file is copied by the kernel into a file, by
// reading and writing into what the kernel cannot copy to (a pipe), and an empty file is no
// error.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/FileDescriptor.h"
#include "platform/testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Bytes of a prime period, so that a block repeated or misplaced by a buffer's length (a power
// of two) differs from the right one.
std::string patternedBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

class FileDescriptorTest : public ::testing::Test {
 protected:
  void TearDown() override { kw::testing::removeFolderTree(folder_); }
  const fs::path folder_ = kw::makeTemporaryFolder("kernwell-file-descriptor");
};

TEST_F(FileDescriptorTest, CopiesAWholeFileIntoAFileOrAPipe) {
  struct Case {
    const char* name;
    size_t size;
    bool intoPipe;
  };
  const Case cases[] = {
      {"a file into a file", 3 * 1024 * 1024 + 5, false},
      {"a file into a pipe", 3 * 1024 * 1024 + 5, true},
      {"an empty file", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = patternedBytes(c.size);
    const fs::path from = folder_ / "from";
    std::ofstream(from, std::ios::binary | std::ios::trunc) << bytes;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);

    std::string copied;
    if (c.intoPipe) {
      int pipe[2];
      ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
      std::thread reader([&] { copied = readAll(pipe[0]); });
      EXPECT_TRUE(kw::copyFileContents(in, pipe[1], static_cast<off_t>(c.size)));
      ::close(pipe[1]);
      reader.join();
      ::close(pipe[0]);
    } else {
      const fs::path to = folder_ / "to";
      const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(out, 0);
      EXPECT_TRUE(kw::copyFileContents(in, out, static_cast<off_t>(c.size)));
      ::close(out);
      const int written = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(written, 0);
      copied = readAll(written);
      ::close(written);
    }
    ::close(in);
    EXPECT_EQ(copied.size(), bytes.size());
    EXPECT_TRUE(copied == bytes) << "the copy differs";
  }
}

// A destination that takes no more bytes ends the copy with the error.
TEST_F(FileDescriptorTest, ACopyIntoWhatTakesNoMoreFailsWithItsError) {
  const fs::path from = folder_ / "from";
  std::ofstream(from, std::ios::binary) << patternedBytes(1024);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_FALSE(kw::copyFileContents(in, full, 1024));
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
  ::close(in);
}

}  // namespace
