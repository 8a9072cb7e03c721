// record_helper MODE DIRECTORY
//
// Starts crash capture with its record, marker and user log in DIRECTORY, attaches user data
// (custom keys, identity, log lines holding quotes, backslashes, line feeds and bytes that are
// not UTF-8), starts fifty named threads (platform threads, some running serial queues), then
// crashes for real:
//   queue-crash      a null write inside a block of the serial queue "com.kernwell.crash-queue"
//   blocked-crash    the same, with four more threads that block every signal (as the web
//                    engine's and the graphics library's do) and sleep in system calls:
//                    "blocked-read", "blocked-wait", "blocked-poll" and "blocked-sleep"
//   uncaught         an uncaught named exception on the platform thread "thrower"
// Before crashing it prints "crashing <tid>" so the test knows the crashed thread.
//
// Built without sanitizers. Like the capture matrix's helper it replaces malloc and
// pthread_mutex_lock so that allocating or locking on the crashing thread after the crash
// handler starts ends the process with 97 or 98 instead of the signal.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSSignal.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSUserDataSetup.h"
#include "crashreporter/tests/helpers/CrashPathGuard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Thread.h"
#include "platform/testing/SleepingThread.h"

namespace {

using crash_path_guard::guardCrashPaths;

constexpr int kThreads = 50;

[[gnu::noinline]] void nullWrite() {
  asm volatile("movl $1, 0" ::: "memory");
}

void announceCrash() {
  printf("crashing %d\n", CLSCurrentThreadId());
  fflush(stdout);
}

// The texts every round trip checks; the tests hold the same list.
void attachUserData() {
  const std::string awkward = std::string("say \"hi\" \\ back\nslash \xff\xfe end");
  CLSCustomKeySet("plain value", "plain");
  CLSCustomKeySet(awkward.c_str(), "awkward value");
  CLSCustomKeySet("value of an awkward key", awkward.c_str());
  CLSCustomKeySet(CLSCustomValueForInt(-3).c_str(), "int");
  // A key in valid UTF-8 that still needs escaping: blanks, quotes, a percent sign, braces.
  CLSCustomKeySet("value of a text key", "say \"hi\" caf\u00e9 100% {x:1}");
  CLSUserDataSetName(awkward);
  CLSUserDataSetIdentifier(std::string("user-17"));
  CLSUserDataSetEmail(std::nullopt);
  CLSSetDevelopmentPlatformName(std::string("Unity \"2021\""));
  CLSUserLogAppend("first line");
  CLSUserLogAppend(awkward);
}

// Threads that block every signal and sleep in a system call until the process ends; returns
// once each of them sleeps there.
void startBlockedThreads() {
  static int never[2];
  static std::mutex mutex;
  static std::condition_variable nobodyNotifies;
  if (pipe(never) != 0) return;
  const std::pair<const char*, std::function<void()>> waits[] = {
      {"blocked-read",
       [] {
         char c;
         (void)!read(never[0], &c, 1);
       }},
      {"blocked-wait",
       [] {
         std::unique_lock lock(mutex);
         nobodyNotifies.wait(lock);
       }},
      {"blocked-poll", [] { poll(nullptr, 0, -1); }},
      {"blocked-sleep",
       [] {
         const timespec year{365 * 24 * 3600, 0};
         nanosleep(&year, nullptr);
       }},
  };
  std::vector<std::atomic<pid_t>> tids(std::size(waits));
  for (size_t i = 0; i < std::size(waits); ++i) {
    std::thread([&tids, i, name = waits[i].first, wait = waits[i].second] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      pthread_setname_np(pthread_self(), name);
      tids[i] = CLSCurrentThreadId();
      for (;;) wait();
    }).detach();
  }
  for (auto& tid : tids) {
    while (tid.load() == 0 || !kw::testing::sleepsInTheKernel(tid.load())) sched_yield();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string directory = argv[2];
  kw::Thread::registerCurrent();

  const std::string record = directory + "/5e0a1b2c.clsrecord";
  const std::string marker = directory + "/crash_marker";
  const std::string log = directory + "/session.clslog";
  const std::string sessionLog = directory + "/5e0a1b2c.clslog";
  CLSContextParameters parameters;
  parameters.apiKey = "0123456789abcdef0123456789abcdef01234567";
  parameters.sessionIdentifier = "5E0A1B2C";
  parameters.recordPath = record.c_str();
  parameters.markerPath = marker.c_str();
  parameters.userLogPath = log.c_str();
  parameters.sessionUserLogPath = sessionLog.c_str();
  CLSContextInitialize(parameters);
  if (!CLSContextIsInitialized()) return 4;
  guardCrashPaths();
  attachUserData();

  // Forty-nine more threads: workers that spin, and serial queues that keep their threads busy.
  std::atomic<bool> stop{false};
  std::vector<std::shared_ptr<kw::Thread>> workers;
  std::vector<std::shared_ptr<kw::DispatchQueue>> queues;
  std::atomic<int> running{1};
  const int spinning = kThreads - 1 - 1;  // main and the crashing thread are the other two
  for (int i = 0; i < spinning; ++i) {
    workers.push_back(kw::Thread::start("worker-" + std::to_string(i), [&] {
      running.fetch_add(1);
      while (!stop.load()) {
      }
    }));
  }
  while (running.load() < spinning + 1) {
  }

  if (mode == "blocked-crash") startBlockedThreads();
  if (mode == "queue-crash" || mode == "blocked-crash") {
    auto queue = kw::DispatchQueue::serial("com.kernwell.crash-queue");
    queue->async([] {
      announceCrash();
      nullWrite();
    });
  } else if (mode == "uncaught") {
    auto thrower = kw::Thread::start("thrower", [] {
      announceCrash();
      kw::raise("NSInvalidArgumentException", "bad \"argument\"\nwith \\ and \xff");
    });
    thrower->join();
  }
  for (;;) pause();
}
