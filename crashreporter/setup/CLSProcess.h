// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Facts about the own process that set-up asks for: whether a debugger is attached (the Mach
// exception server stays out of its way, the process record and the jailbreak test note it).
#pragma once

// Whether a debugger (any tracer) is attached: the TracerPid of /proc/self/status is not 0.
// A status that cannot be read logs one line and answers no.
bool CLSProcessIsBeingDebugged();

// Whether the text of a process status file names a tracer ("TracerPid:" followed by a
// non-zero number). Signal-safe; `status` is zero-terminated.
bool CLSProcessStatusShowsTracer(const char* status);
