/*
 * Formats each message as the tag, its kind and the text, and writes it to the platform log when
 * its level passes the threshold held in logLevel_.
 */
#include "tagmanager/support/TAGDefaultLogger.h"

#include <cstdint>

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

void TAGDefaultLogger::write(TAGLoggerLogLevel level, const char* format,
                             const std::string& message) const {
  // Read as unsigned, a negative level is larger than every message level: nothing prints.
  const auto threshold = static_cast<uint32_t>(logLevel_.load());
  // A message prints only when its level's unsigned value is at least the threshold's; the
  // threshold is loaded once per message, so each line is judged against a single value even while
  // another thread changes it.
  if (threshold > static_cast<uint32_t>(level)) return;
  kw::log(kw::format(format, kTag, message));
}

void TAGDefaultLogger::error(const std::string& message) {
  write(TAGLoggerLogLevel::Error, "%@ error: %@", message);
}

void TAGDefaultLogger::warning(const std::string& message) {
  write(TAGLoggerLogLevel::Warning, "%@ warning: %@", message);
}

void TAGDefaultLogger::info(const std::string& message) {
  write(TAGLoggerLogLevel::Info, "%@ info: %@", message);
}

void TAGDefaultLogger::debug(const std::string& message) {
  write(TAGLoggerLogLevel::Debug, "%@ debug: %@", message);
}

void TAGDefaultLogger::verbose(const std::string& message) {
  write(TAGLoggerLogLevel::Verbose, "%@ verbose: %@", message);
}
