// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// Line 14, "process_stats": the host's memory (active, inactive, wired and free bytes, from
// /proc/meminfo), the process's virtual and resident size (/proc/self/statm) and its CPU
// times (getrusage). Read at crash time with plain system calls into stack buffers.
#pragma once

#include <cstdint>

#include "crashreporter/capture/CLSFile.h"

struct CLSProcessStats {
  uint64_t active;
  uint64_t inactive;
  uint64_t wired;
  uint64_t freeMemory;
  uint64_t virtualSize;
  uint64_t residentSize;
  uint64_t userTime;    // microseconds
  uint64_t systemTime;  // microseconds
};

// Seconds and microseconds as microseconds, in 64-bit arithmetic (32 bits overflow after
// about 35 minutes of CPU time).
uint64_t CLSMicroseconds(int64_t seconds, int64_t microseconds);

// The host part (memory) and the task part (sizes and times). False when it cannot be read;
// its fields are then 0.
bool CLSProcessStatsReadHost(CLSProcessStats* stats);
bool CLSProcessStatsReadTask(CLSProcessStats* stats);

// Reads the host and task facts from other files (tests: a missing file stands for a query
// that fails). Null restores /proc/meminfo and /proc/self/statm.
void CLSProcessStatsSetSourcesForTesting(const char* meminfoPath, const char* statmPath);

// Writes the line. When either part cannot be read its failure is logged and the line is still
// written, empty, so the record keeps its expected number of lines.
void CLSProcessStatsRecordWrite(CLSFile* file);
