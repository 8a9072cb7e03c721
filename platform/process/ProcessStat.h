// The kernel's account of a process or of one of this process's threads, as /proc gives it.
//
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kw {

struct ProcessStat {
  // The program's name, as the kernel keeps it (at most 15 bytes).
  std::string name;
  // 'R' running, 'S' asleep and waking on an event, 'D' asleep in the kernel and not woken by
  // signals, 'T' stopped, 'Z' ended and not yet waited for, and the kernel's other letters.
  char state = '?';
  pid_t parent = 0;
  // Processor time spent, user and system, in seconds.
  double processorSeconds = 0;
};

// Process `pid`; nullopt when it is gone or cannot be read.
std::optional<ProcessStat> processStat(pid_t pid);
// Thread `tid` of this process; nullopt when it is gone.
std::optional<ProcessStat> threadStat(pid_t tid);

}  // namespace kw
