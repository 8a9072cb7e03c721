// The process seam: the one way the system starts other programs (the C library's system()).
//
// On the phone the font engine ends every apply with "killall -9 iBooks" and
// "killall -9 SpringBoard". Here no command runs on the host: each is appended, as one line,
// to the device root's command log ("/.kernwell/commands.log"), so that nothing outside the
// device root is ever killed and tests can read what would have run. A killall of the home
// screen ("SpringBoard") restarts every application on the phone, this one included, so the
// seam then ends the application through its termination handler (by default: the process
// exits at once with status 0 through exitProcess(), as a killed application would).
//
// Thread-safe: commands from several threads are recorded whole, one line each.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

inline constexpr const char* kCommandLogPath = "/.kernwell/commands.log";

// Records `command` in the command log and answers what system() would for a command that
// ran and succeeded: 0. A null command asks whether a shell exists: 1, nothing recorded. A
// command that cannot be recorded (the log cannot be written) answers -1, as a system() that
// could not start its shell does; a killall of the home screen then ends the application
// all the same, since that is what the caller asked for.
int system(const char* command);

// Ends the application for `reason` (the command that restarted the home screen).
using TerminationHandler = std::function<void(const std::string& reason)>;
// Replaces the termination handler and returns the previous one; an empty handler restores
// the default (immediate exit with status 0).
TerminationHandler setTerminationHandler(TerminationHandler handler);

// True when `command` restarts the home screen: a killall whose process names include
// "SpringBoard" (options such as "-9" are skipped).
bool restartsHomeScreen(std::string_view command);

// The commands recorded in the current device root's log, oldest first; empty when none.
std::vector<std::string> recordedCommands();

// Ends the program at once with `status`, as the application ends (quit, or a restart of the
// home screen): runs what runBeforeExit() registered, flushes the standard streams and exits
// without the destructors of static objects, which the libraries' threads may still be using.
[[noreturn]] void exitProcess(int status);
// Registers `prepare` to run before exitProcess() ends the program, in the order registered:
// for what the program started that would outlive it (child processes). It may run on any
// thread.
void runBeforeExit(std::function<void()> prepare);

}  // namespace kw
