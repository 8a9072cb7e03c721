// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The crash record driver: writes one record of JSON lines (extension "clsrecord") at crash
// time, from the signal handler or the Mach exception-server thread, with the signal-safe
// writer and the memory prepared at start-up. It never claims the crash-handling flag itself:
// its callers do, so only one road writes.
#pragma once

#include <signal.h>

#include "crashreporter/capture/CLSFile.h"
#include "crashreporter/capture/CLSMachExceptionContext.h"

struct CLSStackFrameRecord;
struct CLSContext;

// Creates the crash marker, then writes the record at the context's record path: its 21
// lines, with the other threads stopped while they are read. Calls the completion hook last,
// even when the record could not be opened.
// `exception` is the Mach road's record (or null), `info` and `userContext` the signal road's.
void CLSCrashRecordWrite(const CLSMachExceptionRecord* exception, int savedErrno,
                         const siginfo_t* info, const void* userContext);

void CLSCrashRecordWriteSchema(CLSFile* file);
void CLSCrashRecordWriteMachException(const CLSContext* context,
                                      const CLSMachExceptionRecord* exception, CLSFile* file);
void CLSCrashRecordWriteSignal(const CLSContext* context, const siginfo_t* info, int savedErrno,
                               CLSFile* file);
void CLSCrashRecordWriteIdentity(const CLSContext* context, CLSFile* file);
void CLSCrashRecordWriteException(const CLSContext* context, CLSFile* file);
void CLSFileWriteFrame(const CLSStackFrameRecord* frame, CLSFile* file);

// Names used by the "mach_exception" and "signal" lines.
const char* CLSMachExceptionName(int exception);
const char* CLSMachExceptionCodeName(int exception, int64_t code);
const char* CLSSignalName(int signal);
const char* CLSSignalCodeName(int signal, int code);
// The "address" of the "signal" line: the faulting address, or 0 for a signal another
// process or thread sent (its information holds the sender's ids there).
uint64_t CLSSignalFaultAddress(const siginfo_t* info);
