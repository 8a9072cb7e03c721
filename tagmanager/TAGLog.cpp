#include "tagmanager/TAGLog.h"

#include <atomic>

#include "platform/foundation/Singleton.h"
#include "tagmanager/TAGDefaultLogger.h"

namespace {

// Never destroyed: threads that outlive main may still log at exit.
std::atomic<std::shared_ptr<TAGLogger>>& slot() {
  static auto* logger =
      new std::atomic<std::shared_ptr<TAGLogger>>(std::make_shared<TAGDefaultLogger>());
  return *logger;
}

// Tests start with the default logger, as a new process does.
[[maybe_unused]] const bool gLoggerReset = kw::registerTestReset(&TAGLog::resetForTesting);

}  // namespace

void TAGLog::error(const std::string& message) {
  if (auto logger = slot().load()) logger->error(message);
}

void TAGLog::warning(const std::string& message) {
  if (auto logger = slot().load()) logger->warning(message);
}

void TAGLog::info(const std::string& message) {
  if (auto logger = slot().load()) logger->info(message);
}

void TAGLog::debug(const std::string& message) {
  if (auto logger = slot().load()) logger->debug(message);
}

void TAGLog::verbose(const std::string& message) {
  if (auto logger = slot().load()) logger->verbose(message);
}

void TAGLog::setLogger(std::shared_ptr<TAGLogger> logger) {
  slot().store(std::move(logger));
}

std::shared_ptr<TAGLogger> TAGLog::logger() {
  return slot().load();
}

TAGLoggerLogLevel TAGLog::logLevel() {
  auto logger = slot().load();
  return logger ? logger->logLevel() : TAGLoggerLogLevel::Verbose;
}

void TAGLog::resetForTesting() {
  slot().store(std::make_shared<TAGDefaultLogger>());
}
