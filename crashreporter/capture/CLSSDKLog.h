// The crash reporter's signal-safe diagnostic log. Safe to call from a signal handler and
// from the Mach exception-server thread: one write(2) of the text to standard error, no
// formatting, no allocation, no locks.
#pragma once

// Writes `text` exactly as given (placeholders such as "%d" stay as they are); a null text
// is written as "(NULL)". Written whatever the debug flag.
void CLSSDKLog(const char* text, ...);

// Debug-only diagnostics ("[Durodezazar] ..." lines): written, one line each, only while the
// crash reporter's process-wide debug flag is set. Not signal-safe (used at start-up only).
bool CLSDebugModeEnabled();
void CLSSetDebugModeEnabled(bool enabled);
void CLSDebugLog(const char* text);
