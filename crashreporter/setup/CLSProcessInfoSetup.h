// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Gathering the process record and the list of other running processes from /proc. Uses the
// heap; runs at start-up (the record) and whenever the list is refreshed, never on the crash
// path, which only prints what was published (CLSProcessInfo).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "crashreporter/capture/CLSProcessInfo.h"

// Start-up step: fills the record in the read-only region.
void CLSProcessInfoInitialize();

// The kernel's command name of `pid` (from /proc), or "unknown".
void CLSProcessName(pid_t pid, char* name, size_t capacity);

// Replaces the list of running processes (pid and name) read from /proc; the old list is
// swapped out atomically and freed at the next refresh, so a crash record being written
// meanwhile still reads it whole. Nothing changes when /proc cannot be read.
void CLSExternalProcessesCollect();
