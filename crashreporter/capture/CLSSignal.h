// Capture of crashes that arrive as signals. The crash reporter handles seven signals, on an
// alternate stack of its own so a stack overflow can still be recorded. The first crashing
// thread writes the crash record; the handlers that were installed before are then put back
// and the signal is raised again, so they (or the default action) still see it.
//
// Install once, at start-up, from the thread whose alternate stack is to be used.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t CLSSignalCount = 7;
constexpr size_t CLSSignalStackSize = 0x20000;

// The handled signals, in the order every loop and saved table uses.
extern const int CLSSignalTable[CLSSignalCount];

// Saved signal state (kept in the read-only part of the crash context).
struct CLSSignalContext {
  struct sigaction previousActions[CLSSignalCount];  // zeroed where the previous was default
  stack_t previousStack;
  void* signalStack;  // CLSSignalStackSize bytes, prepared at start-up
};

// Installs the alternate stack and the handler for the seven signals, saving what was there.
void CLSSignalInstallHandlers(CLSSignalContext* context);

// The handler of the seven signals.
void CLSSignalHandleSignal(int signal, siginfo_t* info, void* userContext);

// Sets the seven signals to the default action, then reinstalls the saved stack and actions.
// True when every step succeeded.
bool CLSSignalRestorePreviousHandlers(const CLSSignalContext* context);

// Sets the seven signals to the default action (SIG_DFL, empty mask, no flags).
void CLSSignalResetToDefault();

// The Mach exception mask that raises `signal`; 0 for signals no exception raises.
uint32_t CLSMachExceptionMaskForSignal(int signal);

// True when any of the seven saved actions is set.
bool CLSSignalHadPreexistingHandlers(const CLSSignalContext* context);

// The signal context the handler uses (set by CLSSignalInstallHandlers).
const CLSSignalContext* CLSSignalCurrentContext();

// Warns about each handled signal whose handler is no longer the crash reporter's. Returns
// the warning lines it logged (debug mode writes them to the log).
std::vector<std::string> CLSSignalCheckHandlers();
