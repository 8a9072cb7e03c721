#include "tagmanager/TAGLog.h"

#include <mutex>

#include "platform/foundation/Singleton.h"
#include "tagmanager/TAGDefaultLogger.h"

namespace {

struct LoggerSlot {
  std::mutex mutex;
  std::shared_ptr<TAGLogger> logger = std::make_shared<TAGDefaultLogger>();

  std::shared_ptr<TAGLogger> load() {
    std::lock_guard lock(mutex);
    return logger;
  }
  void store(std::shared_ptr<TAGLogger> replacement) {
    std::lock_guard lock(mutex);
    logger.swap(replacement);
    // The old logger goes when `replacement` leaves scope, outside the lock.
  }
};

// Never destroyed: threads that outlive main may still log at exit.
LoggerSlot& slot() {
  static auto* logger = new LoggerSlot;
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
