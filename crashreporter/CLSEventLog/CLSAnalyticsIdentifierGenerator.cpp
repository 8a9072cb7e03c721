/*
 * Session-fragment and event identifiers are both the text of a fresh random UUID, and timestamps
 * come from the wall time of kw::Clock::current().
 */
#include "crashreporter/CLSEventLog/CLSAnalyticsIdentifierGenerator.h"

#include <cmath>

#include "platform/runloop/Clock.h"
#include "platform/text/UUID.h"

std::string CLSAnalyticsIdentifierGenerator::generateSessionFragmentIdentifier() {
  return kw::UUIDString(kw::makeRandomUUID());
}

std::string CLSAnalyticsIdentifierGenerator::generateEventIdentifier() {
  return kw::UUIDString(kw::makeRandomUUID());
}

uint64_t CLSAnalyticsTimestampGenerator::generateAnalyticsTimestamp() {
  const double seconds = kw::Clock::current().wallNow().secondsSince1970;
  // A wall time at or before 1970 gives 0, not a wrapped unsigned value; 1.2345 seconds gives
  // 1234.
  return seconds <= 0 ? 0 : static_cast<uint64_t>(std::floor(seconds * 1000.0));
}
