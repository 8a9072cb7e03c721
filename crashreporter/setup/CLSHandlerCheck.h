// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// The start-up check of the crash reporter's handlers: after set-up (and whenever the facade
// asks) it warns when another component has replaced the uncaught-exception handler or any of
// the seven signal handlers, naming what stands there instead. Uses the heap and the dynamic
// loader, so it never runs on the crash path. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Both checks, the exception handler's first. Returns the warning lines.
std::vector<std::string> CLSCheckHandlers();

// Warns when the installed uncaught-exception handler is not the crash reporter's. Returns the
// warning line ("" when none); debug mode writes it to the log.
std::string CLSExceptionCheckHandler();

// Warns about each handled signal whose handler is no longer the crash reporter's. Returns
// the warning lines it logged (debug mode writes them to the log).
std::vector<std::string> CLSSignalCheckHandlers();

// Looks `address` up with dladdr and calls `block` with the symbol name and image path
// ("unknown" for a missing part), or with two nulls when the lookup fails.
void CLSDescribeAddress(const void* address,
                        const std::function<void(const char* symbol, const char* image)>& block);
