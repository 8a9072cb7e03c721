// The process record (start-up facts: ids and names of the process and its parent, debugger,
// library insertion) and the list of other running processes, with their record lines.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "crashreporter/capture/CLSFile.h"

struct CLSProcessInfo {
  int32_t pid;
  int32_t parentPid;
  const char* name;        // the kernel's command name, or "unknown"
  const char* parentName;  // the same for the parent
  uint8_t debugger;
  uint8_t dyldInsert;  // DYLD_INSERT_LIBRARIES set in the environment
};

// Start-up step: fills the record in the read-only region.
void CLSProcessInfoInitialize();
const CLSProcessInfo* CLSProcessInfoCurrent();

// The kernel's command name of `pid` (from /proc), or "unknown".
void CLSProcessName(pid_t pid, char* name, size_t capacity);

// Replaces the list of running processes (pid and name) read from /proc; the old list is
// swapped out atomically and freed. Nothing changes when /proc cannot be read.
void CLSExternalProcessesCollect();

// Lines 6 and 7.
void CLSProcessInfoRecordWrite(CLSFile* file);
void CLSExternalProcessInfoRecordWrite(CLSFile* file);
