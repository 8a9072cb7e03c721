// The kernwell program run as a real process: its options, a script that drives the
// application it starts on a device root, and the first start on a new default root, with
// the README's own commands.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/CommandRun.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

kw::testing::CommandRun runKernwell(const std::string& arguments) {
  return kw::testing::runCommand(std::string("'") + KERNWELL_PATH + "' " + arguments + " 2>&1");
}

class MainTest : public kw::testing::DeviceRootTest {
 protected:
  // The folder a newcomer's XDG_DATA_HOME names, and the default root kernwell makes in it.
  std::filesystem::path dataHome() const { return root() / "xdg"; }
  std::filesystem::path defaultRoot() const { return dataHome() / "kernwell" / "device"; }

  // kernwell started as the README shows, without naming a root, on the fresh data home,
  // with the commands of `script` and the environment settings of `environment` ("NAME=value
  // ...", before the program's name).
  kw::testing::CommandRun runOnDefaultRoot(const std::string& script,
                                           const std::string& environment = "") {
    const std::filesystem::path file = root() / "commands.txt";
    std::ofstream(file) << script;
    return kw::testing::runCommand("env -u KERNWELL_DEVICE_ROOT XDG_DATA_HOME='" +
                                   dataHome().string() + "' " + environment + " '" + KERNWELL_PATH +
                                   "' --script '" + file.string() + "' 2>&1");
  }

  // A stand-in for Python's fontTools, for PYTHONPATH: `missing` makes its import fail, as
  // on a machine without fontTools; otherwise its font class fails with `failure`, a Python
  // statement (a disk without room).
  std::string brokenFontTools(const std::string& name, bool missing,
                              const std::string& failure = "") const {
    const std::filesystem::path folder = root() / name / "fontTools";
    std::filesystem::create_directories(folder / "ttLib");
    std::ofstream(folder / "__init__.py")
        << (missing ? "raise ImportError(\"No module named 'fontTools'\")\n" : "");
    std::ofstream(folder / "ttLib" / "__init__.py") << "import errno\n"
                                                    << "class TTFont:\n"
                                                    << "    def __init__(self, *args, **kwargs):\n"
                                                    << "        " << failure << "\n"
                                                    << "def newTable(tag):\n"
                                                    << "    return None\n";
    std::ofstream(folder / "ttLib" / "ttCollection.py") << "class TTCollection:\n    pass\n";
    return (root() / name).string();
  }

  // The entries of the folder the default root lives in.
  std::vector<std::string> entriesBesideTheRoot() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(defaultRoot().parent_path(), error))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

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

// The README's apply steps, followed literally by a newcomer: kernwell started directly on a
// fresh XDG_DATA_HOME seeds its new default root, the apply draws the respring screen before
// the program ends, and the next start shows the font's check mark. The seeded root also
// offers the Tweak Mode tab's application and the Cydget tab's widget.
TEST_F(MainTest, TheReadmeApplyStepsReachTheCheckMarkOnAFreshDefaultRoot) {
  kw::testing::CommandRun apply = runOnDefaultRoot("tab 1\ntap 2.1\ntap 1.0\nalert 1\n");
  ASSERT_EQ(apply.status, 0) << apply.output;
  EXPECT_TRUE(std::filesystem::is_directory(defaultRoot() / "System/Library/Fonts/Cache"))
      << apply.output;
  const size_t confirmed = apply.output.find("> alert 1\n");
  ASSERT_NE(confirmed, std::string::npos) << apply.output;
  EXPECT_NE(apply.output.find("Respring", confirmed), std::string::npos)
      << "the respring screen was not drawn:\n"
      << apply.output;

  kw::testing::CommandRun after =
      runOnDefaultRoot("tab 1\ntap 2.1\ntab 2\ntap 1.1\ntab 3\ntap 0.0\nquit\n");
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_NE(after.output.find("1.0  <checkmark> Kernwell Ming  (i)"), std::string::npos)
      << after.output;
  EXPECT_EQ(after.output.find("Install Kernwell Tweak Mode"), std::string::npos) << after.output;
  EXPECT_NE(after.output.find("0.0  Reader"), std::string::npos) << after.output;
  EXPECT_NE(after.output.find("0.0  Kernwell Clock"), std::string::npos) << after.output;
}

// A first start whose seeding fails says so and why, ends without starting the application,
// and leaves the default root as it was (missing, or an empty folder), with nothing beside it;
// the next start, with what seeding needs, seeds it.
TEST_F(MainTest, AFailedFirstSeedingIsToldAndLeavesTheDefaultRootAsItWas) {
  struct Case {
    const char* what;
    std::string pythonPath;
    bool rootFolderExists;
    const char* told;
  };
  const Case cases[] = {
      {"no fontTools", brokenFontTools("nofonttools", true), false,
       "Python's fontTools is missing"},
      {"no room",
       brokenFontTools("noroom", false, "raise OSError(errno.ENOSPC, 'No space left on device')"),
       true, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dataHome());
    if (c.rootFolderExists) std::filesystem::create_directories(defaultRoot());
    kw::testing::CommandRun run = runOnDefaultRoot("quit\n", "PYTHONPATH='" + c.pythonPath + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("kernwell: cannot seed the new device root " +
                              defaultRoot().string() + ": "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.told), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Traceback"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tabs:"), std::string::npos) << "the application started:\n"
                                                           << run.output;
    EXPECT_EQ(std::filesystem::exists(defaultRoot()), c.rootFolderExists);
    if (c.rootFolderExists) EXPECT_TRUE(std::filesystem::is_empty(defaultRoot()));
    if (c.rootFolderExists) {
      EXPECT_EQ(entriesBesideTheRoot(), std::vector<std::string>{"device"});
    } else {
      EXPECT_TRUE(entriesBesideTheRoot().empty());
    }
  }
  kw::testing::CommandRun run = runOnDefaultRoot("quit\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::is_directory(defaultRoot() / "System/Library/Fonts/Cache"))
      << run.output;
}

// Only a new default root is seeded: a root named with --device-root or KERNWELL_DEVICE_ROOT
// is the user's own, even when new, and a default root that holds anything stays as it is.
TEST_F(MainTest, OnlyANewDefaultRootIsSeeded) {
  const std::filesystem::path named = root() / "named";
  const std::filesystem::path fromEnvironment = root() / "environment";
  std::filesystem::create_directories(defaultRoot() / "private");
  std::ofstream(root() / "quit.txt") << "quit\n";
  const std::string script = " --script '" + (root() / "quit.txt").string() + "' 2>&1";
  const std::string home = "XDG_DATA_HOME='" + dataHome().string() + "' ";
  const std::string runs[] = {
      "env -u KERNWELL_DEVICE_ROOT " + home + "'" + KERNWELL_PATH + "' --device-root '" +
          named.string() + "'" + script,
      "env " + home + "KERNWELL_DEVICE_ROOT='" + fromEnvironment.string() + "' '" + KERNWELL_PATH +
          "'" + script,
      "env -u KERNWELL_DEVICE_ROOT " + home + "'" + KERNWELL_PATH + "'" + script,
  };
  for (const std::string& command : runs) {
    SCOPED_TRACE(command);
    kw::testing::CommandRun run = kw::testing::runCommand(command);
    EXPECT_EQ(run.status, 0) << run.output;
  }
  for (const std::filesystem::path& folder : {named, fromEnvironment, defaultRoot()}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder / "private")) << folder;
    EXPECT_FALSE(std::filesystem::exists(folder / "System/Library/Fonts/Cache")) << folder;
  }
}

}  // namespace
