// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The crash-handling flag: which of the crash roads (signal handler, Mach exception server)
// writes the one crash record of the process. It lives in the crash context's writable state
// once the context exists; before that a static fallback stands in, so the roads behave the
// same whether or not start-up finished.
//
// Signal-safe and lock-free: one compare-and-swap claims the flag, a second byte says the
// record is written. The flag is never cleared.
#pragma once

#include <cstdint>

struct CLSCrashHandlingState {
  uint8_t handling;        // set: a record is being written or was written
  uint8_t recordFinished;  // set: the writer is done (or gave up)
  int32_t ownerThread;     // kernel thread id of the claiming thread
};

enum class CLSCrashClaim {
  Claimed,       // the caller now writes the record
  OwnedByOther,  // another thread writes (or wrote) it: wait, then step aside
  Recursive,     // the calling thread faulted while writing: give up at once
};

// Points the flag at the context's writable state (start-up only).
void CLSCrashStateAttach(CLSCrashHandlingState* state);

CLSCrashClaim CLSCrashStateClaim();
// Marks the record finished so threads waiting in CLSCrashStateWaitForRecord can go on.
void CLSCrashStateFinish();
// Waits (without locks, yielding) until the record is finished, at most about ten seconds,
// so a writer that died cannot hold the other crashing threads forever.
void CLSCrashStateWaitForRecord();
// Atomic read of the flag (set means a record was or is being written).
bool CLSCrashStateIsHandling();

// The calling thread's kernel id, signal-safe.
int32_t CLSCurrentThreadId();
