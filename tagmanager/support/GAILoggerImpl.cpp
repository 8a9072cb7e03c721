/*
 * Forwards the analytics tracker's log calls to TAGLog and reports TAGLog's level on the tracker's
 * scale; setting a level through the tracker only logs a warning.
 */
#include "tagmanager/support/GAILoggerImpl.h"

#include "tagmanager/support/TAGLog.h"

void GAILoggerImpl::verbose(const std::string& message) {
  TAGLog::verbose(message);
}
void GAILoggerImpl::info(const std::string& message) {
  TAGLog::info(message);
}
void GAILoggerImpl::warning(const std::string& message) {
  TAGLog::warning(message);
}
void GAILoggerImpl::error(const std::string& message) {
  TAGLog::error(message);
}

uint64_t GAILoggerImpl::logLevel() const {
  return gaLogLevelFromDuzLogLevel(static_cast<int32_t>(TAGLog::logLevel()));
}

void GAILoggerImpl::setLogLevel(uint64_t) {
  TAGLog::warning("GA uses DUZ logger. Please use TAGManager.logger.logLevel instead.");
}

uint64_t GAILoggerImpl::gaLogLevelFromDuzLogLevel(int32_t level) {
  // The level is read unsigned, so a negative one reaches the default and maps to 0; info (2)
  // gives 3.
  switch (static_cast<uint32_t>(level)) {
    case 0:  // verbose
    case 1:  // debug
      return 4;
    case 2:  // info
      return 3;
    case 3:  // warning
      return 2;
    case 4:  // error
      return 1;
    default:  // none, or no level at all
      return 0;
  }
}
