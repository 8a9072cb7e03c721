// TAGLog: the tag manager's one logging front end. Every component builds its whole message
// first and hands it to one of the five operations, which forward it to the current logger.
//
// A message longer than kMaxMessageBytes is cut, at a character, to that length with the
// note " [cut from <n> bytes]" at its end: no line of the tag manager is longer, whatever
// outside text (a container, a URL) a message names.
//
// One process-wide slot holds the current logger (at first a TAGDefaultLogger at level
// Warning). Thread-safe: the slot is swapped atomically, so a logger can be replaced while
// other threads log; a call already running when the logger is replaced finishes on the old
// one, which stays alive until that call returns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tagmanager/support/TAGLogger.h"

class TAGLog {
 public:
  TAGLog() = delete;

  static constexpr size_t kMaxMessageBytes = 4096;

  // Forward `message` unchanged to the current logger; dropped when the slot holds none.
  static void error(const std::string& message);
  static void warning(const std::string& message);
  static void info(const std::string& message);
  static void debug(const std::string& message);
  static void verbose(const std::string& message);

  // Replaces the current logger; nullptr makes every later call a no-op.
  static void setLogger(std::shared_ptr<TAGLogger> logger);
  static std::shared_ptr<TAGLogger> logger();
  // The current logger's level, or Verbose (0) when there is none.
  static TAGLoggerLogLevel logLevel();

  // Test-only: puts a fresh default logger in the slot. The test harness runs it after every
  // test.
  static void resetForTesting();
};
