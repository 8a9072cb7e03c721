// Crash time, async-signal-safe: every function here may run in a signal handler or on the Mach
// exception server's crash path, so none allocates, takes a lock or calls a non-reentrant
// function.
//
// The crash reporter's diagnostic log for the crash path: one write(2) of the text to standard
// error, without formatting.
#pragma once

// Writes `text` exactly as given (placeholders such as "%d" stay as they are); a null text
// is written as "(NULL)". Written whatever the debug flag.
void CLSSDKLog(const char* text, ...);
