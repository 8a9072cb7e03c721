// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Installing the crash reporter's signal handlers at start-up: the alternate stack, the handler
// for the seven signals (the previous actions saved for the crash path to put back), and the
// table of the Mach exception types that raise each signal, from which the facade leaves
// signals to the signal road. Install once, from the thread whose alternate stack is to be
// used.
#pragma once

#include <cstdint>

#include "crashreporter/capture/CLSSignal.h"

// Installs the alternate stack and the handler for the seven signals, saving what was there.
void CLSSignalInstallHandlers(CLSSignalContext* context);

// The Mach exception mask that raises `signal`; 0 for signals no exception raises.
uint32_t CLSMachExceptionMaskForSignal(int signal);
