// The process seam: commands are recorded in the device root's log, nothing on the host is
// killed, and a killall of the home screen ends the application (here: real child
// processes, one of them named like the home screen); and what the kernel tells of a process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/FileManager.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessStat.h"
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
// asked for it ends with status 0 right after recording, as a respring ends it, once what it
// registered to end with it has run.
TEST_F(ProcessSeam, KillallKillsNothingOnTheHostAndEndsTheCaller) {
  int ready[2];
  int release[2];
  int prepared[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  ASSERT_EQ(::pipe(prepared), 0);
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
    for (char step : {'1', '2'})
      kw::runBeforeExit([&, step] { (void)::write(prepared[1], &step, 1); });
    kw::system("killall -9 iBooks");
    kw::system("killall -9 SpringBoard");
    ::_exit(9);  // not reached: the seam ends the application first
  }
  int status = 0;
  ASSERT_EQ(::waitpid(application, &status, 0), application);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(prepared[1]);
  char steps[3] = {};
  EXPECT_EQ(::read(prepared[0], steps, sizeof steps), 2);
  EXPECT_STREQ(steps, "12") << "what was to run before the end ran in order";

  EXPECT_EQ(::waitpid(homeScreen, &status, WNOHANG), 0) << "the host process was killed";
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  ASSERT_EQ(::waitpid(homeScreen, &status, 0), homeScreen);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  for (int fd : {ready[0], ready[1], release[0], release[1], prepared[0]}) ::close(fd);

  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
}

// What the kernel tells of a process and of a thread: name, parent, state and processor time;
// nothing for one that is gone.
TEST(ProcessStatTest, TellsNameParentStateAndProcessorTime) {
  std::optional<kw::ProcessStat> self = kw::processStat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->state, 'R');
  EXPECT_GE(self->processorSeconds, 0);

  // A thread waiting in the kernel, named with spaces and a parenthesis of its own.
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  std::atomic<pid_t> tid{0};
  std::thread sleeper([&] {
    ::prctl(PR_SET_NAME, "a (b) c");
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    char byte;
    (void)::read(wake[0], &byte, 1);
  });
  while (tid == 0) std::this_thread::yield();
  std::optional<kw::ProcessStat> thread;
  for (int tries = 0; tries < 1000; ++tries) {
    thread = kw::threadStat(tid);
    if (thread && thread->state == 'S') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->name, "a (b) c");
  EXPECT_EQ(thread->state, 'S');
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  sleeper.join();
  EXPECT_FALSE(kw::threadStat(tid));
  ::close(wake[0]);
  ::close(wake[1]);

  EXPECT_FALSE(kw::processStat(0));
  EXPECT_FALSE(kw::processStat(-1));
}

TEST_F(ProcessSeam, UnwritableLogAnswersMinusOne) {
  // A file where the log's folder should be: the command cannot be recorded.
  writeFile("/.kernwell", "not a folder");
  EXPECT_EQ(kw::system("killall -9 iBooks"), -1);
  EXPECT_TRUE(kw::recordedCommands().empty());
}

}  // namespace
