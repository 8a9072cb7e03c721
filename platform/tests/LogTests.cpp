/*
 * Tests kw::log and kw::logf: the line layout of time, program name, process id and hex thread id,
 * distinct ids per thread, whole lines when many threads write to descriptor 2 at once, and sinks
 * that stack and restore through setLogSink. LogCapture collects lines in memory, while
 * StandardErrorToFile points the real descriptor 2 at a file so the standard error path itself is
 * read back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Log.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/LogCapture.h"

namespace {

using kw::testing::LogCapture;

// Sends fd 2 into a file for the life of the object, so the real write path is exercised.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::filesystem::path& file) : file_(file) {
    // Flushing first sends anything already buffered to the old target, not the file; the
    // duplicate kept in saved_ lets restore put descriptor 2 back, and fd is closed since
    // descriptor 2 now holds the file.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StandardErrorToFile() { restore(); }
  void restore() {
    // Setting saved_ to -1 makes a second call, from lines and then the destructor, do nothing.
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::vector<std::string> lines() {
    // Restoring before reading keeps later output out of the file while it is read.
    restore();
    std::ifstream in(file_);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// The message is spliced into the regex unescaped, so a caller may pass a capture group; the
// timestamp takes 23 characters before its trailing space.
std::string linePattern(const std::string& message) {
  return R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )" +
         std::string(program_invocation_short_name) + R"(\[)" + std::to_string(getpid()) +
         R"(:[0-9a-f]+\] )" + message + "$";
}

TEST(LogTest, LinesCarryTimeProcessAndThreadBeforeTheMessage) {
  LogCapture capture;
  kw::log("plain message");
  kw::logf("Failed to init for deflate w/ level %d, error %d", 6, -2);
  std::string longText(10000, 'x');
  kw::logf("long %s end", longText.c_str());

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(linePattern("plain message")))) << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(linePattern("Failed to init for deflate w/ level 6, error -2"))))
      << lines[1];
  // A 10000-character argument shows logf does not cut long messages.
  EXPECT_EQ(capture.messages()[2], "long " + longText + " end");
  EXPECT_TRUE(capture.contains("error -2"));
  EXPECT_FALSE(capture.contains("not logged"));
}

TEST(LogTest, OtherThreadsShowTheirOwnThreadId) {
  LogCapture capture;
  kw::log("main");
  std::thread([] { kw::log("worker"); }).join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // substr(24) skips the timestamp and its space, leaving the text from the program name up to the
  // thread id.
  auto ids = [](const std::string& line) { return line.substr(0, line.find("] ")).substr(24); };
  EXPECT_NE(ids(lines[0]), ids(lines[1]));
  // The main thread's id is the process id.
  char mainIds[64];
  // The main thread's id equals the process id, so "[pid:" is followed by the same number in hex.
  snprintf(mainIds, sizeof mainIds, "[%d:%x", getpid(), static_cast<unsigned>(getpid()));
  EXPECT_NE(lines[0].find(mainIds), std::string::npos) << lines[0];
}

class LogToStandardErrorTest : public kw::testing::DeviceRootTest {};

// Eight threads each write 200 lines of 300 z's; every line must match the whole pattern and all
// 1600 labels must appear, so no line is lost, merged or split.
TEST_F(LogToStandardErrorTest, ConcurrentLinesReachStandardErrorWhole) {
  StandardErrorToFile redirect(root() / "stderr.txt");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        kw::logf("thread %d line %d %s", t, i, std::string(300, 'z').c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  for (const std::string& line : redirect.lines()) {
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(line, m, std::regex(linePattern("(thread \\d+ line \\d+) z{300}"))))
        << line.substr(0, 200);
    seen.insert(m[1]);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LogTest, SinksStackAndRestore) {
  std::vector<std::string> first;
  // setLogSink returns the sink it replaces; an empty one means standard error.
  kw::LogSink previous = kw::setLogSink([&](std::string_view line) { first.emplace_back(line); });
  EXPECT_FALSE(previous);  // standard error
  {
    LogCapture inner;
    kw::log("to inner");
    EXPECT_TRUE(inner.contains("to inner"));
  }
  // The inner LogCapture has ended, so its sink was put back and this line reaches first.
  kw::log("to first");
  kw::LogSink restored = kw::setLogSink(nullptr);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("to first"), std::string::npos);
  ASSERT_TRUE(restored);
  // setLogSink(nullptr) returned the first sink, which still works when called directly.
  restored("direct");
  EXPECT_EQ(first.back(), "direct");
}

}  // namespace
