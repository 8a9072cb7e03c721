// CLSCrashReport: what the crash reporter shows of a crash to the application's delegate.
// Implemented by CLSCrashFile. Answers are computed from the record; nullopt when it lacks
// the value.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class CLSCrashReport {
 public:
  virtual ~CLSCrashReport() = default;

  virtual std::string identifier() const = 0;
  virtual kw::Dictionary customKeys() const = 0;
  virtual std::optional<std::string> bundleVersion() const = 0;
  virtual std::optional<std::string> bundleShortVersionString() const = 0;
  virtual std::optional<kw::Date> crashedOnDate() const = 0;
  virtual std::optional<std::string> OSVersion() const = 0;
  virtual std::optional<std::string> OSBuildVersion() const = 0;
};
