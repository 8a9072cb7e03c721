/*
 * Exercises the Thread wrapper. A thread's name is passed to the OS, which keeps 15 bytes, and to
 * the thread's own buffer, which keeps up to 63. The thread is also listed by OS thread id in a
 * process-wide registry while it runs. Tests keep threads alive by spinning their RunLoop until an
 * atomic flag is set. They take a registry snapshot and read /proc while the thread still exists,
 * then release and join it. Other cases cover bodyless threads serving their loop, dropping the
 * last handle on the thread itself, reading the name from a signal handler, and renaming.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace {

using kw::RunLoop;
using kw::Thread;

// Linux exposes each thread's kernel name in /proc/self/task/<tid>/comm, and getline drops the
// trailing newline. If the thread is gone the file does not open and an empty string comes back.
std::string osThreadName(pid_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Sizes the vector to the registry's full capacity, lets registrySnapshot copy entries in, and
// then shrinks it to the count that call returns.
std::vector<Thread::RegistryEntry> registry() {
  std::vector<Thread::RegistryEntry> entries(Thread::kRegistryCapacity);
  entries.resize(Thread::registrySnapshot(entries.data(), entries.size()));
  return entries;
}

const Thread::RegistryEntry* findEntry(const std::vector<Thread::RegistryEntry>& entries,
                                       pid_t tid) {
  for (const auto& entry : entries) {
    if (entry.tid == tid) return &entry;
  }
  return nullptr;
}

// The OS keeps 15 bytes of a name; our own buffers keep up to 63.
TEST(ThreadTest, NamesReachTheOsTheBufferAndTheRegistry) {
  struct Case {
    std::string name;
    std::string osName;
    std::string kept;
  };
  // The 100-character name shows both limits: the OS keeps its first 15 characters and the
  // thread's buffer its first 63.
  const std::string longName(100, 'x');
  const Case cases[] = {
      {"GAIThread", "GAIThread", "GAIThread"},
      {"exactly-15-char", "exactly-15-char", "exactly-15-char"},
      {"a.rather.long.serial.worker.name", "a.rather.long.s", "a.rather.long.serial.worker.name"},
      {longName, longName.substr(0, 15), longName.substr(0, 63)},
  };
  for (const Case& c : cases) {
    std::string inside;
    std::string insideSignalSafe;
    std::atomic<bool> release{false};
    auto thread = Thread::start(c.name, [&] {
      inside = Thread::currentName();
      insideSignalSafe = Thread::currentNameSignalSafe();
      // Spinning keeps the thread alive and registered until the test has taken its snapshot and
      // read /proc.
      RunLoop::current().spinUntil([&] { return release.load(); });
    });
    pid_t tid = thread->tid();
    auto entries = registry();
    std::string os = osThreadName(tid);
    // The thread is released only after the snapshot and the /proc read, because both need it to
    // exist.
    release = true;
    thread->join();
    EXPECT_EQ(thread->name(), c.name);
    EXPECT_EQ(inside, c.kept);
    EXPECT_EQ(insideSignalSafe, c.kept);
    EXPECT_EQ(os, c.osName);
    const auto* entry = findEntry(entries, tid);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(std::string(entry->name), c.kept);
    // After join, a fresh snapshot must no longer hold this tid.
    EXPECT_EQ(findEntry(registry(), tid), nullptr) << "an ended thread stays listed";
  }
}

TEST(ThreadTest, LiveThreadsAreListedWithTheirOsIds) {
  constexpr int kThreads = 8;
  std::atomic<bool> release{false};
  std::vector<std::shared_ptr<Thread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    // All eight threads share one release flag, so they are alive together and the single snapshot
    // must hold every one.
    threads.push_back(Thread::start("worker-" + std::to_string(i), [&] {
      RunLoop::current().spinUntil([&] { return release.load(); });
    }));
  }
  auto entries = registry();
  for (const auto& thread : threads) {
    const auto* entry = findEntry(entries, thread->tid());
    ASSERT_NE(entry, nullptr) << thread->name();
    EXPECT_EQ(std::string(entry->name), thread->name());
    EXPECT_EQ(osThreadName(thread->tid()), thread->name());
  }
  release = true;
  for (auto& thread : threads) thread->join();
  auto after = registry();
  for (const auto& thread : threads) EXPECT_EQ(findEntry(after, thread->tid()), nullptr);
}

TEST(ThreadTest, MainThreadCanBeListedWithoutARename) {
  // The main thread's tid equals the process id. It is absent until registerCurrent adds it, and
  // it then has an empty name because it was never named through Thread.
  EXPECT_EQ(findEntry(registry(), ::getpid()), nullptr);
  Thread::registerCurrent();
  auto entries = registry();
  const auto* entry = findEntry(entries, ::getpid());
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, "");
}

// Dropping the handle from inside the thread must not pull its state away while it runs.
TEST(ThreadTest, HandleReleasedOnItsOwnThreadDetaches) {
  std::shared_ptr<Thread> handle = Thread::start("self-releasing");
  std::atomic<bool> released{false};
  auto* raw = handle.get();
  // The test holds the only handle, so resetting it inside this block drops the last reference on
  // the thread itself. The main loop spins until the block reports that it ran.
  raw->runLoop().perform([&handle, &released] {
    handle.reset();  // the last reference goes away on the thread itself
    released = true;
  });
  ASSERT_TRUE(RunLoop::main().spinUntil([&] { return released.load(); }));
}

// A thread started without a body serves its run loop until stopped.
TEST(ThreadTest, BodylessThreadServesItsLoopUntilStopped) {
  auto thread = Thread::start("loop-server");
  std::vector<int> ran;
  // performAndWait returns only after each block has run on the thread, so the pushes happen in
  // order and ran needs no lock.
  for (int i = 0; i < 5; ++i) thread->runLoop().performAndWait([&, i] { ran.push_back(i); });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  thread->stopRunLoop();
  thread->join();
  thread->join();  // a second join is harmless
}

// The crash path reads the name from a signal handler on the crashing thread.
std::atomic<bool> handlerRan{false};
// recordName writes at most kNameCapacity - 1 bytes plus a terminating NUL here.
char nameSeenInHandler[Thread::kNameCapacity];

// Copies with strnlen and memcpy into a static buffer, without allocating, because it runs as a
// signal handler.
void recordName(int) {
  const char* name = Thread::currentNameSignalSafe();
  size_t n = strnlen(name, sizeof nameSeenInHandler - 1);
  std::memcpy(nameSeenInHandler, name, n);
  nameSeenInHandler[n] = '\0';
  handlerRan = true;
}

TEST(ThreadTest, SignalHandlerReadsTheInterruptedThreadsName) {
  struct sigaction action {};
  action.sa_handler = recordName;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  auto thread = Thread::start("signalled-thread", [] {
    // tgkill sends SIGUSR1 to this one thread, so the handler runs on it and must see its name.
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGUSR1), 0);
  });
  thread->join();
  EXPECT_TRUE(handlerRan);
  EXPECT_STREQ(nameSeenInHandler, "signalled-thread");
  // Restores default handling so this test's handler does not stay installed for later tests.
  signal(SIGUSR1, SIG_DFL);
}

TEST(ThreadTest, RenamingTheCurrentThreadUpdatesEverything) {
  // setCurrentName changes what the thread reports, but not the name stored in the Thread object.
  auto thread = Thread::start("before", [] { Thread::setCurrentName("after"); });
  thread->join();
  // The name given at start stays the object's; the thread itself reported the new one.
  EXPECT_EQ(thread->name(), "before");

  std::string seen;
  std::string os;
  auto renamed = Thread::start("first", [&] {
    Thread::setCurrentName("second");
    seen = Thread::currentName();
    // Read inside the thread, because its comm file is gone once it ends.
    os = osThreadName(static_cast<pid_t>(::gettid()));
  });
  renamed->join();
  EXPECT_EQ(seen, "second");
  EXPECT_EQ(os, "second");
}

}  // namespace
