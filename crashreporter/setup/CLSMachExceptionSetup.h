// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Installing the Mach exception server at start-up: the mask it registers, the swap of the
// task's exception ports (the previous registrations are kept for the crash path to give back
// and forward to) and the server thread on its prepared stack. Not installed under a debugger,
// which needs the exceptions itself.
#pragma once

#include "crashreporter/capture/CLSMachException.h"

// The mask the server registers: bad access, bad instruction and arithmetic; guard from
// system version 6 on; breakpoint unless a debugger is attached; minus `excludedMask`.
kw::exception_mask_t CLSMachExceptionMaskToRegister(int systemMajorVersion, bool debuggerAttached,
                                                    kw::exception_mask_t excludedMask);

// Installs the server (start-up, off the main thread) and returns once its thread has started
// (named itself, and is about to receive). Does nothing under a debugger. Returns whether the
// server runs. `systemMajorVersion` is the device's (CLSMachExceptionInstallServer
// reads it from the device profile).
bool CLSMachExceptionInstallServerWithSystemVersion(CLSMachExceptionContext* context,
                                                    kw::exception_mask_t excludedMask,
                                                    int systemMajorVersion);
bool CLSMachExceptionInstallServer(CLSMachExceptionContext* context,
                                   kw::exception_mask_t excludedMask);
