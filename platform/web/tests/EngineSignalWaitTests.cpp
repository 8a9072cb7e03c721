// The web engine's garbage collector stops each thread that runs scripts (our main thread among
// them) with a signal whose handler waits in sigsuspend until the same signal comes again. A
// thread stopped and resumed that way must come back with its own signal mask: one left blocking
// everything can never be stopped again, and the collector then waits for it for ever.
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace kw {
namespace {

sem_t handshake;
std::atomic<bool> stopped{false};

int stopSignal() {
  return SIGRTMIN + 3;
}

// The engine's handler: the first signal stops the thread until the second one, which only ends
// the wait.
void stopUntilResumed(int) {
  const int savedErrno = errno;
  if (stopped.load()) return;
  stopped.store(true);
  sem_post(&handshake);
  sigset_t waitMask;
  sigfillset(&waitMask);
  sigdelset(&waitMask, stopSignal());
  sigsuspend(&waitMask);
  stopped.store(false);
  sem_post(&handshake);
  errno = savedErrno;
}

bool sameMask(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
  }
  return true;
}

// The stop signal reaches the thread while it is busy, not waiting in a call, as it does when
// the collector stops a thread that runs: here the thread holds it back and then lets it in.
TEST(EngineSignalWaitTest, AThreadStoppedAndResumedByTheCollectorsSignalKeepsItsMask) {
  struct sigaction action {};
  action.sa_handler = stopUntilResumed;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(stopSignal(), &action, &previous), 0);
  ASSERT_EQ(sem_init(&handshake, 0, 0), 0);
  sem_t pending;
  ASSERT_EQ(sem_init(&pending, 0, 0), 0);
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, stopSignal());

  sigset_t before{};
  sigset_t after{};
  std::thread runner([&] {
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    sem_post(&handshake);
    sem_wait(&pending);
    pthread_sigmask(SIG_UNBLOCK, &held, &before);
    sigdelset(&before, stopSignal());
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
  });
  sem_wait(&handshake);
  ASSERT_EQ(pthread_kill(runner.native_handle(), stopSignal()), 0);
  sem_post(&pending);
  sem_wait(&handshake);  // stopped
  ASSERT_EQ(pthread_kill(runner.native_handle(), stopSignal()), 0);
  sem_wait(&handshake);  // resumed
  runner.join();

  EXPECT_TRUE(sameMask(before, after)) << "the resumed thread's mask changed";
  sigaction(stopSignal(), &previous, nullptr);
  sem_destroy(&pending);
  sem_destroy(&handshake);
}

}  // namespace
}  // namespace kw
