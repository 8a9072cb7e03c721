// record_helper MODE DIRECTORY
//
// Starts crash capture with its record, marker and user log in DIRECTORY, attaches user data
// (custom keys, identity, log lines holding quotes, backslashes, line feeds and bytes that are
// not UTF-8), starts fifty named threads (platform threads, some running serial queues), then
// crashes for real:
//   queue-crash      a null write inside a block of the serial queue "com.kernwell.crash-queue"
//   uncaught         an uncaught named exception on the platform thread "thrower"
// Before crashing it prints "crashing <tid>" so the test knows the crashed thread.
//
// Built without sanitizers. Like the capture matrix's helper it replaces malloc and
// pthread_mutex_lock so that allocating or locking on the crashing thread after the crash
// handler starts ends the process with 97 or 98 instead of the signal.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crashreporter/capture/CLSCrashState.h"
#include "crashreporter/capture/CLSSignal.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSUserDataSetup.h"
#include "crashreporter/tests/helpers/CrashPathGuard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Thread.h"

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

  if (mode == "queue-crash") {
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
