// The kernwell program run as a real process: its options, and a script that drives the
// application it starts on a device root.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/CommandRun.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

kw::testing::CommandRun runKernwell(const std::string& arguments) {
  return kw::testing::runCommand(std::string("'") + KERNWELL_PATH + "' " + arguments + " 2>&1");
}

class MainTest : public kw::testing::DeviceRootTest {};

TEST_F(MainTest, OptionsAreCheckedBeforeTheApplicationStarts) {
  struct Case {
    std::string arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"--help", 0, "usage: kernwell [--device-root DIR] [--script FILE]"},
      {"--help", 0, "tap S.R"},
      {"--device-root", 2, "kernwell: "},
      {"--device-root '" + root().string() + "' --verbose", 2, "unknown argument '--verbose'"},
      {"--device-root '" + root().string() + "' --script", 2, "kernwell: --script needs a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    kw::testing::CommandRun run = runKernwell(c.arguments + " </dev/null");
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
}

// A mistyped command line touches nothing: the device root it names is not even created, and
// a script that cannot be read (missing, or a folder) is a failure, not an empty run.
TEST_F(MainTest, ABadCommandLineLeavesTheDeviceRootUntouched) {
  const std::filesystem::path fresh = root() / "fresh";
  const std::string rootOption = "--device-root '" + fresh.string() + "' ";
  struct Case {
    std::string arguments;
    std::string output;
  };
  const Case cases[] = {
      {rootOption + "--verbose", "kernwell: unknown argument '--verbose'"},
      {"--verbose " + rootOption, "kernwell: unknown argument '--verbose'"},
      {rootOption + "--script", "kernwell: --script needs a file"},
      {rootOption + "--script '" + (root() / "missing.txt").string() + "'",
       "kernwell: cannot read script " + (root() / "missing.txt").string()},
      {rootOption + "--script '" + root().string() + "'",
       "kernwell: cannot read script " + root().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    kw::testing::CommandRun run = runKernwell(c.arguments + " </dev/null");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }
}

TEST_F(MainTest, AScriptDrivesTheApplicationOnTheDeviceRoot) {
  std::filesystem::path script = root() / "commands.txt";
  std::ofstream(script) << "tab 1\ntap 2.1\ntap 1.0\nquit\n";
  kw::testing::CommandRun run =
      runKernwell("--device-root '" + root().string() + "' --script '" + script.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("tabs:  [0 Browse]  1 Swap Mode  2 Tweak Mode  3 Cydget  4 Info"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("[< Swap Mode]  Chinese"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("opened URL: cydia://"), std::string::npos) << run.output;
  // The start-up prepared the application's data folders in that root.
  EXPECT_TRUE(
      std::filesystem::is_directory(root() / "private/var/mobile/Library/Kernwell2/Backup"));
}

}  // namespace
