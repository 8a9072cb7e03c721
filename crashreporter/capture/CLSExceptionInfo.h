// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The exception store as the crash path reads it: the name, reason and frames of the last
// uncaught (or custom) exception, kept in the crash context's writable state. The handler that
// fills it runs on the throwing thread (CLSException); the record writer only reads it.
#pragma once

#include <cstdint>

#include "platform/foundation/Exception.h"

struct CLSStackFrameRecord {
  uint64_t address;
  char* symbol;    // heap copy or null
  char* fileName;  // heap copy or null
  uint32_t lineNumber;
  uint32_t type;
  uint32_t context;
};

// The exception store (in the crash context's writable state).
struct CLSExceptionInfo {
  kw::UncaughtExceptionHandler previousHandler;
  char* name;    // heap copy or null
  char* reason;  // heap copy, percent-escaped (whole characters within CLSFileStringLimit), or null
  uint64_t frameCount;
  CLSStackFrameRecord* frames;  // heap array
};

// The store the handler fills (null until its handler is installed).
const CLSExceptionInfo* CLSExceptionCurrentInfo();
// Points the crash path at `info` (the handler's installation does this once).
void CLSExceptionSetCurrentInfo(CLSExceptionInfo* info);
