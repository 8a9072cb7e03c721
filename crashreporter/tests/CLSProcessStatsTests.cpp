// The process statistics line: CPU times past half an hour, sample /proc files, and sources
// that cannot be read, which still leave the line in the record.
#include "crashreporter/capture/CLSProcessStats.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// TearDown resets both sources to null, so a later test reads the default sources again instead of
// a deleted temporary file.
class CLSProcessStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("kw-stats-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
  }
  void TearDown() override {
    CLSProcessStatsSetSourcesForTesting(nullptr, nullptr);
    fs::remove_all(directory_);
  }
  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(directory_ / name) << text;
    return (directory_ / name).string();
  }
  // Writes one statistics line through CLSFile into a fresh file and reads it back. The '\0'
  // delimiter takes the whole text, line feed included, since the file holds no NUL.
  std::string line() {
    const fs::path path = directory_ / "line";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    CLSFile out;
    CLSFileInitWithDescriptor(&out, fd);
    CLSProcessStatsRecordWrite(&out);
    close(fd);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text, '\0');
    return text;
  }
  fs::path directory_;
};

TEST(CLSProcessStats, CPUTimesAreSummedIn64Bits) {
  EXPECT_EQ(CLSMicroseconds(0, 0), 0u);
  // 2 seconds and 500 microseconds: 2 × 1000000 + 500 = 2000500.
  EXPECT_EQ(CLSMicroseconds(2, 500), 2000500u);
  // Past 2^31 microseconds (about 35 minutes) a 32-bit sum would wrap.
  EXPECT_EQ(CLSMicroseconds(3000, 5), 3000000005u);
  EXPECT_EQ(CLSMicroseconds(100000, 999999), 100000999999u);
}

TEST_F(CLSProcessStatsTest, ValuesComeFromTheSourcesAndUnreadableOnesLeaveAnEmptyLine) {
  const std::string meminfo = file("meminfo",
                                   "MemTotal:       1000 kB\nMemFree:          10 kB\n"
                                   "Active(anon):     7 kB\nActive:           20 kB\n"
                                   "Inactive:         30 kB\nUnevictable:       4 kB\n");
  const std::string statm = file("statm", "100 25 3 1 0 5 0\n");
  const std::string missing = (directory_ / "missing").string();
  const std::string broken = file("broken", "not numbers\n");

  CLSProcessStatsSetSourcesForTesting(meminfo.c_str(), statm.c_str());
  const json stats = json::parse(line())["process_stats"];
  // statm's first two fields are in pages: 100 pages virtual and 25 resident, times the page size.
  // The meminfo figures are in kB, times 1024. wired comes from Unevictable and freeMem from
  // MemFree. active takes the plain Active row (20), not Active(anon) (7).
  const uint64_t page = static_cast<uint64_t>(getpagesize());
  EXPECT_EQ(stats["active"], 20 * 1024);
  EXPECT_EQ(stats["inactive"], 30 * 1024);
  EXPECT_EQ(stats["wired"], 4 * 1024);
  EXPECT_EQ(stats["freeMem"], 10 * 1024);
  EXPECT_EQ(stats["virtual"], 100 * page);
  EXPECT_EQ(stats["resident"], 25 * page);
  EXPECT_TRUE(stats.contains("user_time"));
  EXPECT_TRUE(stats.contains("sys_time"));

  const struct {
    const char* name;
    std::string meminfo;
    std::string statm;
  } unreadable[] = {{"no host facts", missing, statm},
                    {"no task facts", meminfo, missing},
                    {"task facts that are not numbers", meminfo, broken}};
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    CLSProcessStatsSetSourcesForTesting(c.meminfo.c_str(), c.statm.c_str());
    // Any one source that is missing or not numeric empties the whole object, but the line itself
    // is still written.
    EXPECT_EQ(line(), "{\"process_stats\":{}}\n");
  }
}

}  // namespace
