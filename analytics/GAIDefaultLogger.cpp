/*
 * Routes the four message levels through write, which prefixes the level tag and sends the text to
 * the system log.
 */
#include "analytics/GAIDefaultLogger.h"

#include "analytics/GAISystemLog.h"

void GAIDefaultLogger::verbose(const std::string& message) {
  write(kGAILogLevelVerbose, "VERBOSE", message);
}

void GAIDefaultLogger::info(const std::string& message) {
  write(kGAILogLevelInfo, "INFO", message);
}

void GAIDefaultLogger::warning(const std::string& message) {
  write(kGAILogLevelWarning, "WARNING", message);
}

void GAIDefaultLogger::error(const std::string& message) {
  write(kGAILogLevelError, "ERROR", message);
}

void GAIDefaultLogger::write(uint64_t level, const char* tag, const std::string& message) const {
  // A message is written only when its level value is at most the current setting, which is read
  // atomically so setLogLevel may run on another thread.
  if (logLevel_.load() < level) return;
  GAIWriteSystemLog(std::string(tag) + ": " + message);
}
