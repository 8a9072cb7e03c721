// GAILogger: the logging interface of the analytics tracker. Implementations must be
// thread-safe: every thread of the subsystem logs through the shared instance's logger.
#pragma once

#include <cstdint>
#include <string>

enum GAILogLevel : uint64_t {
  kGAILogLevelNone = 0,
  kGAILogLevelError = 1,
  kGAILogLevelWarning = 2,
  kGAILogLevelInfo = 3,
  kGAILogLevelVerbose = 4,
};

class GAILogger {
 public:
  virtual ~GAILogger() = default;
  virtual void verbose(const std::string& message) = 0;
  virtual void info(const std::string& message) = 0;
  virtual void warning(const std::string& message) = 0;
  virtual void error(const std::string& message) = 0;
  virtual uint64_t logLevel() const = 0;
  virtual void setLogLevel(uint64_t level) = 0;
};
