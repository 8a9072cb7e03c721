// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// The crash reporter's debug-only diagnostics ("[Durodezazar] ..." lines): written, one line
// each, to standard error only while the process-wide debug flag is set. They build their line
// on the heap, so they are for start-up and normal running, never for the crash path (which
// has CLSSDKLog). Thread-safe.
#pragma once

bool CLSDebugModeEnabled();
void CLSSetDebugModeEnabled(bool enabled);
void CLSDebugLog(const char* text);
