// TAGLogger: the protocol of the tag manager's one replaceable logger, and its six levels.
// Implementations are called from any thread (the main thread, "TAGThread", background
// queues) and must be thread-safe.
#pragma once

#include <cstdint>
#include <string>

// Levels in order of increasing severity. A logger prints a message of level M when its own
// level L satisfies L <= M with L read as unsigned, so any level outside 0 to 4 (None, larger
// values, negative values) prints nothing.
enum class TAGLoggerLogLevel : int32_t {
  Verbose = 0,
  Debug = 1,
  Info = 2,
  Warning = 3,
  Error = 4,
  None = 5,
};

class TAGLogger {
 public:
  virtual ~TAGLogger() = default;

  virtual void error(const std::string& message) = 0;
  virtual void warning(const std::string& message) = 0;
  virtual void info(const std::string& message) = 0;
  virtual void debug(const std::string& message) = 0;
  virtual void verbose(const std::string& message) = 0;

  virtual void setLogLevel(TAGLoggerLogLevel logLevel) = 0;
  virtual TAGLoggerLogLevel logLevel() const = 0;
};
