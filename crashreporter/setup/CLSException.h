// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Uncaught exceptions: the crash reporter's handler stores the exception (name, reason,
// frames) in the crash context, then calls the handler installed before it, unless that
// handler cannot be named or is "TFHandleExceptions". Nothing is written here: the record is
// written when the process then ends with a signal, and its "exception" line carries what was
// stored. Storing runs on the throwing thread and uses the heap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crashreporter/capture/CLSExceptionInfo.h"
#include "crashreporter/setup/CLSStackFrame.h"
#include "platform/foundation/Exception.h"

// Keeps the current handler as the previous one, installs the crash reporter's and clears
// `info` (zeroed memory, or a store filled by this code).
void CLSExceptionInstallHandler(CLSExceptionInfo* info);
void CLSExceptionHandleUncaughtException(const kw::Exception& exception);
// Stores a custom exception (name, reason, frames) in place of the previous one.
void CLSExceptionRecordCustom(const char* name, const char* reason,
                              const std::vector<CLSStackFrame>& frames);

// The reason text as the record keeps it: percent-escaped as URLs escape (UTF-8), so it holds
// no quote, backslash, percent sign or control character.
std::string CLSPercentEscape(const std::string& text);
