// TAGDefaultLogger: the logger the tag manager starts with. Writes one tagged line per
// message to the platform log when the level lets it through. Thread-safe: the level is the
// only state and may be changed while other threads log.
#pragma once

#include <atomic>
#include <string>

#include "tagmanager/support/TAGLogger.h"

class TAGDefaultLogger : public TAGLogger {
 public:
  // The tag that opens every line.
  static constexpr const char* kTag = "DidaziVovEdureva";

  // Starts at level Warning.
  TAGDefaultLogger() = default;

  void error(const std::string& message) override;
  void warning(const std::string& message) override;
  void info(const std::string& message) override;
  void debug(const std::string& message) override;
  void verbose(const std::string& message) override;

  void setLogLevel(TAGLoggerLogLevel logLevel) override { logLevel_.store(logLevel); }
  TAGLoggerLogLevel logLevel() const override { return logLevel_.load(); }

 private:
  // Writes the line of `format` ("%@ <kind>: %@") when a message of `level` passes.
  void write(TAGLoggerLogLevel level, const char* format, const std::string& message) const;

  std::atomic<TAGLoggerLogLevel> logLevel_{TAGLoggerLogLevel::Warning};
};
