// The harness's reader of whether a thread sleeps in the kernel.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/SleepingThread.h"
#include "platform/testing/Spin.h"

namespace {

using kw::testing::sleepsInTheKernel;

// A thread waiting in a system call sleeps in the kernel; one on a processor, asking or
// spinning, does not, and neither does one that is gone.
TEST(HarnessSleepingThreadTest, TellsAThreadWaitingInTheKernelFromOneThatRunsOrIsGone) {
  EXPECT_FALSE(sleepsInTheKernel(::gettid()));

  int wake[2];
  ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
  std::atomic<pid_t> sleeping{0};
  std::atomic<pid_t> spinning{0};
  std::atomic<bool> stop{false};
  std::thread sleeper([&] {
    sleeping = ::gettid();
    char byte;
    (void)!::read(wake[0], &byte, 1);
  });
  std::thread spinner([&] {
    spinning = ::gettid();
    while (!stop.load()) {
    }
  });
  EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime(
      [&] { return sleeping.load() != 0 && sleepsInTheKernel(sleeping.load()); }));
  ASSERT_TRUE(kw::testing::spinMainUntilOnHostTime([&] { return spinning.load() != 0; }));
  EXPECT_FALSE(sleepsInTheKernel(spinning.load()));
  stop = true;
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  sleeper.join();
  spinner.join();
  EXPECT_FALSE(sleepsInTheKernel(sleeping.load()));
  EXPECT_FALSE(sleepsInTheKernel(spinning.load()));
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace
