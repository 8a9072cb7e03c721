// The platform's system log: one line per message on standard error, prefixed with the
// local time to the millisecond, the process name, the process id and the thread id:
//   "2026-12-12 07:58:00.123 kernwell[4242:1a2b] message"
// Thread-safe: lines from several threads never interleave. Not for the crash path (it
// allocates and locks); crash capture writes with its own signal-safe calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kw {

// Receives each finished line (prefix included, no trailing newline). Called under the
// log's lock, so a sink must not log itself.
using LogSink = std::function<void(std::string_view line)>;

// Writes `message` as one log line.
void log(std::string_view message);

// printf-style variant of log(). Formats of the object language ("%@") are converted by
// the caller to "%s" with the object's description.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds the line log() would write for `message` on the calling thread now.
std::string formatLogLine(std::string_view message);

// Replaces where lines go; an empty sink restores standard error. Returns the previous
// sink (empty when it was standard error) so a caller can put it back.
LogSink setLogSink(LogSink sink);

}  // namespace kw
