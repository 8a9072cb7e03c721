// The process seam: commands are recorded in the device root's log, nothing on the host is
// killed, and a killall of the home screen ends the application (here: real child
// processes, one of them named like the home screen).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/device/FileManager.h"
#include "platform/process/Process.h"
#include "platform/testing/DeviceRootTest.h"

namespace {

class ProcessSeam : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    kw::setTerminationHandler({});
    DeviceRootTest::TearDown();
  }
};

TEST_F(ProcessSeam, RecordsCommandsInOrderAndEndsTheApplicationOnHomeScreenRestart) {
  std::vector<std::string> endedBy;
  kw::setTerminationHandler([&](const std::string& reason) { endedBy.push_back(reason); });

  EXPECT_EQ(kw::system("killall -9 iBooks"), 0);
  EXPECT_TRUE(endedBy.empty());
  EXPECT_EQ(kw::system("killall -9 SpringBoard"), 0);

  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
  EXPECT_EQ(endedBy, std::vector<std::string>{"killall -9 SpringBoard"});
  EXPECT_TRUE(kw::FileManager::fileExists(kw::kCommandLogPath));
}

TEST_F(ProcessSeam, NullCommandAsksForAShellAndRecordsNothing) {
  EXPECT_EQ(kw::system(nullptr), 1);
  EXPECT_TRUE(kw::recordedCommands().empty());
}

TEST_F(ProcessSeam, CommandWithNewlinesStaysOneLine) {
  kw::system("echo a\nkillall SpringBoard");
  EXPECT_EQ(kw::recordedCommands(), std::vector<std::string>{"echo a killall SpringBoard"});
}

TEST_F(ProcessSeam, RecognisesHomeScreenRestarts) {
  struct Case {
    const char* command;
    bool restarts;
  };
  const Case cases[] = {
      {"killall -9 SpringBoard", true},
      {"killall SpringBoard", true},
      {"  killall   -s KILL   SpringBoard  ", true},
      {"killall -9 iBooks SpringBoard", true},
      {"killall -9 iBooks", false},
      {"killall -9 SpringBoardX", false},
      {"echo killall SpringBoard", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kw::restartsHomeScreen(c.command), c.restarts) << c.command;
  }
}

// A host process named like the home screen survives the killall; the application that
// asked for it ends with status 0 right after recording, as a respring ends it.
TEST_F(ProcessSeam, KillallKillsNothingOnTheHostAndEndsTheCaller) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t homeScreen = ::fork();
  ASSERT_GE(homeScreen, 0);
  if (homeScreen == 0) {
    ::prctl(PR_SET_NAME, "SpringBoard");
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    // Waits until the test lets it go; a kill would end it before.
    ::read(release[0], &byte, 1);
    ::_exit(7);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    kw::system("killall -9 iBooks");
    kw::system("killall -9 SpringBoard");
    ::_exit(9);  // not reached: the seam ends the application first
  }
  int status = 0;
  ASSERT_EQ(::waitpid(application, &status, 0), application);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(::waitpid(homeScreen, &status, WNOHANG), 0) << "the host process was killed";
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  ASSERT_EQ(::waitpid(homeScreen, &status, 0), homeScreen);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
}

TEST_F(ProcessSeam, UnwritableLogAnswersMinusOne) {
  // A file where the log's folder should be: the command cannot be recorded.
  writeFile("/.kernwell", "not a folder");
  EXPECT_EQ(kw::system("killall -9 iBooks"), -1);
  EXPECT_TRUE(kw::recordedCommands().empty());
}

}  // namespace
