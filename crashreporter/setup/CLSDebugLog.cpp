/*
 * Writes diagnostic lines to standard error while a process-wide atomic flag is set.
 */
#include "crashreporter/setup/CLSDebugLog.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace {
std::atomic<bool> gDebugMode{false};
}  // namespace

bool CLSDebugModeEnabled() {
  return gDebugMode.load(std::memory_order_relaxed);
}

void CLSSetDebugModeEnabled(bool enabled) {
  gDebugMode.store(enabled, std::memory_order_relaxed);
}

void CLSDebugLog(const char* text) {
  if (!CLSDebugModeEnabled() || text == nullptr) return;
  std::string line(text);
  // Text and newline go out in a single write, whose result is ignored.
  line.push_back('\n');
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}
