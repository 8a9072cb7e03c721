// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The process record (start-up facts: ids and names of the process and its parent, debugger,
// library insertion) and the list of other running processes, as the crash record prints them
// ("process_info", "external_process_info"). Both are gathered outside the crash path
// (CLSProcessInfoSetup) and published with one atomic store each; the crash path only reads.
#pragma once

#include <cstddef>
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

struct CLSExternalProcess {
  int32_t pid;
  char* name;  // heap copy
};

struct CLSExternalProcessList {
  CLSExternalProcess* entries;  // heap array
  size_t count;
};

// The record (null before start-up filled it), and its publication.
const CLSProcessInfo* CLSProcessInfoCurrent();
void CLSProcessInfoSetCurrent(const CLSProcessInfo* info);

// The list of other processes (null when none was collected).
const CLSExternalProcessList* CLSExternalProcessListCurrent();
// Publishes `list` in one atomic exchange and returns the list it replaced, for the caller to
// free.
CLSExternalProcessList* CLSExternalProcessListExchange(CLSExternalProcessList* list);

// Lines 6 and 7.
void CLSProcessInfoRecordWrite(CLSFile* file);
void CLSExternalProcessInfoRecordWrite(CLSFile* file);
