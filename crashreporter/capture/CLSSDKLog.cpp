#include "crashreporter/capture/CLSSDKLog.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {
std::atomic<bool> gDebugMode{false};
}  // namespace

void CLSSDKLog(const char* text, ...) {
  const char* out = text ? text : "(NULL)";
  // The result is deliberately ignored: there is nowhere left to report a failed log write.
  ssize_t ignored = write(STDERR_FILENO, out, strlen(out));
  (void)ignored;
}

bool CLSDebugModeEnabled() {
  return gDebugMode.load(std::memory_order_relaxed);
}

void CLSSetDebugModeEnabled(bool enabled) {
  gDebugMode.store(enabled, std::memory_order_relaxed);
}

void CLSDebugLog(const char* text) {
  if (!CLSDebugModeEnabled() || text == nullptr) return;
  std::string line(text);
  line.push_back('\n');
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}
