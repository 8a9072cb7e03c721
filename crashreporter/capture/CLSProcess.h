// Facts about the own process that the crash path may ask for. Signal-safe.
#pragma once

// Whether a debugger (any tracer) is attached: the TracerPid of /proc/self/status is not 0.
// A status that cannot be read logs one line and answers no.
bool CLSProcessIsBeingDebugged();

// Whether the text of a process status file names a tracer ("TracerPid:" followed by a
// non-zero number). Signal-safe; `status` is zero-terminated.
bool CLSProcessStatusShowsTracer(const char* status);
