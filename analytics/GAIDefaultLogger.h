// GAIDefaultLogger: writes "LEVEL: message" lines to the system log when the message's level
// is within the logger's level (warning by default). Thread-safe.
#pragma once

#include <atomic>

#include "analytics/GAILogger.h"

class GAIDefaultLogger : public GAILogger {
 public:
  void verbose(const std::string& message) override;
  void info(const std::string& message) override;
  void warning(const std::string& message) override;
  void error(const std::string& message) override;
  uint64_t logLevel() const override { return logLevel_.load(); }
  void setLogLevel(uint64_t level) override { logLevel_.store(level); }

 private:
  void write(uint64_t level, const char* tag, const std::string& message) const;

  std::atomic<uint64_t> logLevel_{kGAILogLevelWarning};
};
