// The device root's lock: one holder at a time, named to the one turned away, and let go by
// the kernel when its holder is killed.
#include "platform/device/DeviceRootLock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileErrors.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/Spin.h"

namespace kw {
namespace {

using DeviceRootLockTest = testing::DeviceRootTest;

int64_t posixCode(const Error& error) {
  return error.userInfo.contains(kPOSIXErrorCodeKey)
             ? error.userInfo.at(kPOSIXErrorCodeKey).integerValue()
             : 0;
}

TEST_F(DeviceRootLockTest, OneHolderAtATimeAndTheOneTurnedAwayIsToldWho) {
  Result<DeviceRootLock> first = DeviceRootLock::acquire();
  ASSERT_TRUE(first.ok()) << first.error().localizedDescription();

  Result<DeviceRootLock> second = DeviceRootLock::acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(posixCode(second.error()), EWOULDBLOCK);
  EXPECT_EQ(
      second.error().localizedDescription(),
      "the device root " + root().string() + " is in use by process " + std::to_string(::getpid()));

  // Let go, the root can be taken again.
  { DeviceRootLock released = std::move(first).value(); }
  EXPECT_TRUE(DeviceRootLock::acquire().ok());
}

TEST_F(DeviceRootLockTest, ARootThatCannotHoldTheLockFileIsAnError) {
  writeFile("/.kernwell", "a file where the folder belongs");
  Result<DeviceRootLock> lock = DeviceRootLock::acquire();
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(posixCode(lock.error()), EWOULDBLOCK);
}

// Takes the lock of the root it is given and holds it until it is killed.
TEST(DeviceRootLockChild, DISABLED_HoldsTheLock) {
  const char* root = std::getenv("KW_LOCK_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by the device root lock's test only";
  DeviceRoot::setPath(root);
  Result<DeviceRootLock> lock = DeviceRootLock::acquire();
  if (!lock.ok()) std::_Exit(1);
  for (;;) ::pause();
}

TEST_F(DeviceRootLockTest, AKilledHolderNeverBlocksTheNext) {
  const pid_t child = testing::startHiddenCase("DeviceRootLockChild.DISABLED_HoldsTheLock",
                                               {{"KW_LOCK_CHILD_ROOT", root().string()}});
  ASSERT_GT(child, 0);
  // The holder writes its process id once it holds the lock.
  auto holder = [&] {
    std::ifstream in(hostPath(DeviceRootLock::kLockPath));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const bool held = testing::spinMainUntilOnHostTime(
      [&] { return holder() == std::to_string(child); }, std::chrono::seconds(30));
  if (held) {
    EXPECT_FALSE(DeviceRootLock::acquire().ok());
  }

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(held) << "the child never took the lock; its wait status: " << status;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  Result<DeviceRootLock> next = DeviceRootLock::acquire();
  EXPECT_TRUE(next.ok()) << next.error().localizedDescription();
}

}  // namespace
}  // namespace kw
