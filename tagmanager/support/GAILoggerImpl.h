// GAILoggerImpl: the analytics tracker's logger over the tag manager's log. Messages go to the
// same-named operations of TAGLog; the level follows the tag manager's logger and cannot be
// set through the tracker. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "analytics/GAILogger.h"

class GAILoggerImpl final : public GAILogger {
 public:
  void verbose(const std::string& message) override;
  void info(const std::string& message) override;
  void warning(const std::string& message) override;
  void error(const std::string& message) override;
  // The tag manager's level as the tracker's: 4 verbose, 3 info, 2 warning, 1 error, 0 none.
  uint64_t logLevel() const override;
  // Not taken: logs a warning that the tag manager's logger sets the level.
  void setLogLevel(uint64_t level) override;

  // The tracker's level (GAILogLevel) of a tag-manager level; 0 for an unknown one.
  static uint64_t gaLogLevelFromDuzLogLevel(int32_t level);
};
