// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The saved signal state of the crash context: the actions and the stack that were in place
// before the crash reporter's handlers, and the process-wide pointer the handlers read it
// through. Plain data, so the context and the record writer can hold it without the handlers
// (CLSSignal) that the record writer is called from.
#pragma once

#include <signal.h>

#include <cstddef>

constexpr size_t CLSSignalCount = 7;
constexpr size_t CLSSignalStackSize = 0x20000;

// Saved signal state (kept in the read-only part of the crash context).
struct CLSSignalContext {
  struct sigaction previousActions[CLSSignalCount];  // zeroed where the previous was default
  stack_t previousStack;
  void* signalStack;  // CLSSignalStackSize bytes, prepared at start-up
};

// True when a saved action is set (not the default).
bool CLSSignalActionIsSet(const struct sigaction& action);

// True when any of the seven saved actions is set.
bool CLSSignalHadPreexistingHandlers(const CLSSignalContext* context);

// The signal context the handler uses (set when the handlers are installed).
const CLSSignalContext* CLSSignalCurrentContext();
void CLSSignalSetCurrentContext(const CLSSignalContext* context);
