// The start-up facts as their record lines print them: the process and its parent, the
// running processes, the host with the device profile's texts, and the Documents volume.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSHostInfoSetup.h"
#include "crashreporter/setup/CLSProcessInfoSetup.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/testing/DeviceRootTest.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CLSRecordFactsTest : public kw::testing::DeviceRootTest {
 protected:
  json line(const std::function<void(CLSFile*)>& write) {
    const fs::path path = root() / "line";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    CLSFile file;
    CLSFileInitWithDescriptor(&file, fd);
    write(&file);
    CLSFileFlush(&file);
    close(fd);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return json::parse(text);
  }
};

TEST_F(CLSRecordFactsTest, ProcessLinesNameThisProcessAndItsParent) {
  CLSProcessInfoInitialize();
  const json info = line(CLSProcessInfoRecordWrite)["process_info"];
  EXPECT_EQ(info["pid"], getpid());
  EXPECT_EQ(info["parent_pid"], getppid());
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(info["name"], name);
  EXPECT_NE(info["parent_name"], "unknown");
  EXPECT_EQ(info["dyld_insert"], false);

  EXPECT_EQ(line(CLSExternalProcessInfoRecordWrite)["external_process_info"], json::array());
  CLSExternalProcessesCollect();
  const json processes = line(CLSExternalProcessInfoRecordWrite)["external_process_info"];
  bool self = false;
  for (const json& process : processes)
    self = self || (process["pid"] == getpid() && process["name"] == name);
  EXPECT_TRUE(self);
}

// The host record is made once per process, so each test makes it once.
TEST_F(CLSRecordFactsTest, StorageIsEmptyWithoutADocumentsFolder) {
  CLSHostInfoInitialize();
  EXPECT_EQ(line(CLSStorageRecordWrite)["storage"], json::object());
}

TEST_F(CLSRecordFactsTest, HostLineAndStorageOfTheDocumentsVolume) {
  ASSERT_TRUE(kw::createApplicationDirectories().ok());
  CLSHostInfoInitialize();
  const json storage = line(CLSStorageRecordWrite)["storage"];
  EXPECT_GT(storage["total"].get<uint64_t>(), 0u);
  EXPECT_LE(storage["free"].get<uint64_t>(), storage["total"].get<uint64_t>());

  const json host = line(CLSHostRecordWrite)["host"];
  // The line's "model" holds the machine text and its "machine" the model text.
  EXPECT_EQ(host["model"], "iPhone14,5");
  EXPECT_EQ(host["machine"], "D17AP");
  EXPECT_EQ(host["os_version"], "15.4");
  EXPECT_EQ(host["os_build"], "19E241");
  EXPECT_EQ(host["platform"], "iOS");
  EXPECT_EQ(host["platform_code"], 1);
  EXPECT_GE(host["cores"].get<int>(), 1);
  EXPECT_EQ(host["jailbroken"], false);
  EXPECT_EQ(host.size(), 16u);
}

}  // namespace
