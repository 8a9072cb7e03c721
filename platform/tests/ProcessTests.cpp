// The process seam: commands are recorded in the device root's log, nothing on the host is
// killed, and a killall of the home screen ends the application (here: real child
// processes, one of them named like the home screen); and what the kernel tells of a process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/FileManager.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessStat.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/SleepingThread.h"
#include "platform/testing/Spin.h"

namespace {

// What a processor-time clock has counted, in seconds.
double secondsOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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

// What the kernel tells of a process and of a thread: name, parent and state; nothing for one
// that is gone.
TEST(ProcessStatTest, TellsNameParentAndState) {
  std::optional<kw::ProcessStat> self = kw::processStat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->state, 'R');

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
  std::optional<kw::ProcessStat> thread;
  EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime([&] {
    thread = tid != 0 ? kw::threadStat(tid) : std::nullopt;
    return thread && thread->state == 'S';
  }));
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->name, "a (b) c");
  EXPECT_EQ(thread->state, 'S');
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  sleeper.join();
  // The kernel lists a joined thread a little longer, until it has taken it down.
  EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return !kw::threadStat(tid); }));
  ::close(wake[0]);
  ::close(wake[1]);

  EXPECT_FALSE(kw::processStat(0));
  EXPECT_FALSE(kw::processStat(-1));
}

// Spends processor time until `clock` has counted `seconds`: in this program's own code, or
// in the kernel, copying zeros from /dev/zero. The clock is read seldom, since reading a
// processor-time clock is itself a system call.
void spendInOwnCode(clockid_t clock, double seconds) {
  volatile uint64_t sum = 0;
  while (secondsOf(clock) < seconds) {
    for (uint64_t i = 0; i < 1'000'000; ++i) sum = sum + i;
  }
}

void spendInTheKernel(clockid_t clock, double seconds) {
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  while (zero >= 0 && secondsOf(clock) < seconds) {
    if (::read(zero, buffer.data(), buffer.size()) < 0) break;
  }
  if (zero >= 0) ::close(zero);
}

// A child process, this program on a hidden case, that spends processor time as the case asks
// and then sleeps until it is killed, at the latest when the object goes.
class SpendingChild {
 public:
  SpendingChild(const char* how, double seconds)
      : pid_(kw::testing::startHiddenCase(
            "ProcessStatChild.DISABLED_SpendsAndSleeps",
            {{"KW_SPEND_HOW", how}, {"KW_SPEND_SECONDS", std::to_string(seconds)}})) {}
  ~SpendingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  const pid_t pid_;
};

TEST(ProcessStatChild, DISABLED_SpendsAndSleeps) {
  const char* how = std::getenv("KW_SPEND_HOW");
  const char* seconds = std::getenv("KW_SPEND_SECONDS");
  if (how == nullptr || seconds == nullptr) GTEST_SKIP() << "run by the processor-time test only";
  (std::string(how) == "kernel" ? spendInTheKernel : spendInOwnCode)(CLOCK_PROCESS_CPUTIME_ID,
                                                                     std::atof(seconds));
  for (;;) ::pause();
}

// The processor time the kernel tells, user and system together, is what the thread's or the
// process's own clock counted, to the tick: each of the two is told in whole ticks. Time is
// spent in the program's own code and in the kernel, so that reading either one alone, or a
// neighbouring field, comes out ticks away.
TEST(ProcessStatTest, TellsTheProcessorTimeSpentInOwnCodeAndInTheKernel) {
  struct Case {
    const char* name;
    void (*spend)(clockid_t, double);
    const char* how;  // the child's name of it
  };
  const Case cases[] = {{"in its own code", spendInOwnCode, "code"},
                        {"in the kernel", spendInTheKernel, "kernel"}};
  constexpr double kSpent = 0.25;
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  ASSERT_LT(4 * tick, kSpent) << "too coarse a tick to tell the fields apart";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A thread, named so that a reading that ends the name at its first parenthesis is
    // off by fields.
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    std::atomic<pid_t> tid{0};
    std::thread spender([&] {
      ::prctl(PR_SET_NAME, "t) 1 2 3 4 5 6");
      c.spend(CLOCK_THREAD_CPUTIME_ID, kSpent);
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      char byte;
      (void)::read(wake[0], &byte, 1);
    });
    const bool asleep = kw::testing::spinMainUntilOnHostTime(
        [&] { return tid != 0 && kw::testing::sleepsInTheKernel(tid); });
    clockid_t threadClock{};
    const bool clocked = ::pthread_getcpuclockid(spender.native_handle(), &threadClock) == 0;
    const std::optional<kw::ProcessStat> thread = kw::threadStat(tid);
    const double threadSpent = clocked ? secondsOf(threadClock) : 0;
    ::close(wake[1]);  // wakes it
    spender.join();
    ::close(wake[0]);
    ASSERT_TRUE(asleep && clocked && thread);
    EXPECT_GE(threadSpent, kSpent);
    EXPECT_NEAR(thread->processorSeconds, threadSpent, 2 * tick);

    // A process, as the page watch reads the web engine's.
    SpendingChild child(c.how, kSpent);
    ASSERT_GT(child.pid(), 0);
    clockid_t processClock;
    ASSERT_EQ(::clock_getcpuclockid(child.pid(), &processClock), 0);
    std::optional<kw::ProcessStat> process;
    ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] {
      if (secondsOf(processClock) < kSpent) return false;
      process = kw::processStat(child.pid());
      return process && process->state == 'S';
    }));
    const double processSpent = secondsOf(processClock);
    EXPECT_NEAR(process->processorSeconds, processSpent, 2 * tick);
  }
}

TEST_F(ProcessSeam, UnwritableLogAnswersMinusOne) {
  // A file where the log's folder should be: the command cannot be recorded.
  writeFile("/.kernwell", "not a folder");
  EXPECT_EQ(kw::system("killall -9 iBooks"), -1);
  EXPECT_TRUE(kw::recordedCommands().empty());
}

}  // namespace
