// kernwell started on a device root that another kernwell runs on: it says so in one line and
// ends with status 1; once the first is killed (kill -9), the next start works.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/tests/KernwellChild.h"
#include "platform/device/DeviceRootLock.h"
#include "platform/testing/CommandRun.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

kw::testing::CommandRun runKernwell(const std::string& arguments) {
  return kw::testing::runCommand(std::string("'") + KERNWELL_PATH + "' " + arguments + " 2>&1");
}

using DeviceRootInUseTest = kw::testing::DeviceRootTest;

TEST_F(DeviceRootInUseTest, ASecondCopyIsTurnedAwayUntilTheFirstIsKilled) {
  const std::string rootOption = "--device-root '" + root().string() + "'";
  const std::filesystem::path log = root() / "first.log";
  KernwellChild first(root(), {}, log);
  ASSERT_GT(first.pid(), 0);
  // The first holds the root once the lock file names it.
  const std::string pid = std::to_string(first.pid());
  ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] {
    return readFile(hostPath(kw::DeviceRootLock::kLockPath)) == pid;
  })) << "the first never took the root; it said:\n"
      << readFile(log);

  kw::testing::CommandRun second = runKernwell(rootOption + " </dev/null");
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_EQ(second.output,
            "kernwell: the device root " + root().string() + " is in use by process " + pid + "\n");

  EXPECT_EQ(first.killWith(SIGKILL), SIGKILL);
  const std::filesystem::path script = root() / "quit.txt";
  std::ofstream(script) << "quit\n";
  kw::testing::CommandRun next = runKernwell(rootOption + " --script '" + script.string() + "'");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_NE(next.output.find("tabs:"), std::string::npos) << next.output;
}

}  // namespace
