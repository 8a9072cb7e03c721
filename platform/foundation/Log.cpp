#include "platform/foundation/Log.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Singleton.h"

namespace kw {
namespace {

// Never destroyed: threads that outlive main (the analytics thread) may still log at exit.
std::mutex& logMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

LogSink& installedSink() {
  static auto* sink = new LogSink();
  return *sink;
}

[[maybe_unused]] const bool gSinkReset = registerTestReset([] { setLogSink({}); });

// The whole line goes out in as few write() calls as possible, so that lines of other
// processes sharing the stream stay whole too.
void writeToStandardError(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  const char* data = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[40];
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1000000);
  return text;
}

}  // namespace

std::string formatLogLine(std::string_view message) {
  char ids[64];
  snprintf(ids, sizeof ids, "[%d:%lx] ", static_cast<int>(getpid()),
           static_cast<unsigned long>(syscall(SYS_gettid)));
  std::string line = timestamp();
  line.push_back(' ');
  line += program_invocation_short_name;
  line += ids;
  line += message;
  return line;
}

void log(std::string_view message) {
  std::string line = formatLogLine(message);
  std::lock_guard lock(logMutex());
  if (installedSink()) {
    installedSink()(line);
  } else {
    writeToStandardError(line);
  }
}

void logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    log(format);  // a format the C library refuses is still worth seeing
    return;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1);
  vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  log(std::string_view(text.data(), static_cast<size_t>(length)));
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(logMutex());
  return std::exchange(installedSink(), std::move(sink));
}

}  // namespace kw
