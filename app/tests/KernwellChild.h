// KernwellChild: the kernwell program as a real child process on a device root, its standard
// input a pipe the test holds open (so the program waits for commands and never sees the end
// of its input unless the test closes it). Going away, it kills a child still running.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class KernwellChild {
 public:
  // Starts kernwell on `root`. Each variable of `environment` replaces the one of this process
  // (an empty value leaves it out). The program's output goes to `output` ("" discards it).
  KernwellChild(const std::filesystem::path& root,
                const std::map<std::string, std::string>& environment,
                const std::filesystem::path& output = {});
  ~KernwellChild();
  KernwellChild(const KernwellChild&) = delete;
  KernwellChild& operator=(const KernwellChild&) = delete;

  pid_t pid() const { return pid_; }
  // Types one command line into the program (a test failure when it cannot).
  void send(const std::string& line);
  // Waits for the program to end by itself; its exit status (-1 when a signal ended it).
  int waitForExit();
  // Waits at most `seconds` of host time for the program to end by itself: its exit status,
  // -1 when a signal ended it, or nullopt while it still runs (it is left running).
  std::optional<int> waitForExitWithin(double seconds);
  // The caught-signal mask of /proc/<pid>/status.
  uint64_t caughtSignals() const;
  // Waits up to ten seconds of host time for the program to catch `signal` (its crash capture
  // is set up); false when it never does.
  bool waitUntilCatching(int signal) const;
  // Sends `signal` and returns the signal that ended the process (0 when none did). Under
  // ThreadSanitizer the signal goes to one thread, asleep in poll; when no thread can take it,
  // the test fails and the process is killed.
  int killWith(int signal);

  struct SleepingThread {
    pid_t tid;
    std::string name;
  };
  // The threads asleep in poll that do not block `signal`.
  std::vector<SleepingThread> threadsAsleepInPoll(int signal) const;
  // Sends `signal` to a thread named `name` once one sleeps in poll, and returns the signal
  // that ended the process (0 when none did); -1 when no such thread sleeps there for ten
  // seconds of host time (the process is left running).
  int killThreadWith(const std::string& name, int signal);

 private:
  int signalThatEnded();

  pid_t pid_ = -1;
  int input_ = -1;
};
