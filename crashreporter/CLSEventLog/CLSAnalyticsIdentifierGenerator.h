// CLSAnalyticsIdentifierGenerator: new random identifiers (UUID text, 8-4-4-4-12) for session
// fragments and events. CLSAnalyticsTimestampGenerator: the installed clock's time as whole
// milliseconds since 1970. Both are stateless and thread-safe; tests may derive to fix values.
#pragma once

#include <cstdint>
#include <string>

class CLSAnalyticsIdentifierGenerator {
 public:
  virtual ~CLSAnalyticsIdentifierGenerator() = default;
  virtual std::string generateSessionFragmentIdentifier();
  virtual std::string generateEventIdentifier();
};

class CLSAnalyticsTimestampGenerator {
 public:
  virtual ~CLSAnalyticsTimestampGenerator() = default;
  // Seconds since 1970 times 1000, rounded down.
  virtual uint64_t generateAnalyticsTimestamp();
};
