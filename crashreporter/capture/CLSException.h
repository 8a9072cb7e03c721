// Uncaught exceptions: the crash reporter's handler stores the exception (name, reason,
// frames) in the crash context, then calls the handler installed before it, unless that
// handler cannot be named or is "TFHandleExceptions". Nothing is written here: the record is
// written when the process then ends with a signal, and its "exception" line carries what was
// stored. Storing runs on the throwing thread and uses the heap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crashreporter/capture/CLSStackFrame.h"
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

// Keeps the current handler as the previous one, installs the crash reporter's and clears
// `info` (zeroed memory, or a store filled by this code).
void CLSExceptionInstallHandler(CLSExceptionInfo* info);
void CLSExceptionHandleUncaughtException(const kw::Exception& exception);
// Stores a custom exception (name, reason, frames) in place of the previous one.
void CLSExceptionRecordCustom(const char* name, const char* reason,
                              const std::vector<CLSStackFrame>& frames);

// The exception store the handler uses (set by CLSExceptionInstallHandler).
const CLSExceptionInfo* CLSExceptionCurrentInfo();

// Warns when the installed uncaught-exception handler is not the crash reporter's. Returns the
// warning line ("" when none); debug mode writes it to the log.
std::string CLSExceptionCheckHandler();

// The reason text as the record keeps it: percent-escaped as URLs escape (UTF-8), so it holds
// no quote, backslash, percent sign or control character.
std::string CLSPercentEscape(const std::string& text);
