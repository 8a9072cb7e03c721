// Whether a thread of this process sleeps in the kernel, waiting in a system call: what a test
// waits for before it stops or signals a thread that must be caught there.
//
// Header only, so that the crash helpers, built without the sanitizers the harness is built
// with, use it too. Thread-safe.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/process/ProcessStat.h"

namespace kw::testing {

// True while thread `tid` of this process sleeps in the kernel, woken by an event or a signal
// ('S') or by neither ('D'); false while it runs, and once it is gone.
inline bool sleepsInTheKernel(pid_t tid) {
  const std::optional<ProcessStat> stat = threadStat(tid);
  return stat && (stat->state == 'S' || stat->state == 'D');
}

}  // namespace kw::testing
