// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// Capture of crashes that arrive as signals. The crash reporter handles seven signals, on an
// alternate stack of its own so a stack overflow can still be recorded. The first crashing
// thread writes the crash record; the handlers that were installed before are then put back
// and the signal is raised again, so they (or the default action) still see it. The handlers
// are installed at start-up (CLSSignalSetup).
#pragma once

#include <signal.h>

#include "crashreporter/capture/CLSSignalContext.h"

// The handled signals, in the order every loop and saved table uses.
extern const int CLSSignalTable[CLSSignalCount];

// The handler of the seven signals.
void CLSSignalHandleSignal(int signal, siginfo_t* info, void* userContext);

// Sets the seven signals to the default action, then reinstalls the saved stack and actions.
// True when every step succeeded.
bool CLSSignalRestorePreviousHandlers(const CLSSignalContext* context);

// Sets the seven signals to the default action (SIG_DFL, empty mask, no flags).
void CLSSignalResetToDefault();
