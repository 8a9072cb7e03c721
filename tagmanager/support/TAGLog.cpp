#include "tagmanager/support/TAGLog.h"

#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/TextEncoding.h"
#include "tagmanager/support/TAGDefaultLogger.h"

namespace {

struct LoggerSlot {
  kw::Mutex mutex;
  std::shared_ptr<TAGLogger> logger KW_GUARDED_BY(mutex) = std::make_shared<TAGDefaultLogger>();

  std::shared_ptr<TAGLogger> load() {
    kw::MutexLock lock(mutex);
    return logger;
  }
  void store(std::shared_ptr<TAGLogger> replacement) {
    kw::MutexLock lock(mutex);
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

// Hands `message`, cut to kMaxMessageBytes when longer, to `log` of the current logger.
void forward(const std::string& message, void (TAGLogger::*log)(const std::string&)) {
  const std::shared_ptr<TAGLogger> logger = slot().load();
  if (!logger) return;
  if (message.size() <= TAGLog::kMaxMessageBytes) {
    ((*logger).*log)(message);
    return;
  }
  const std::string note = " [cut from " + std::to_string(message.size()) + " bytes]";
  std::string cut(kw::utf8Prefix(message, TAGLog::kMaxMessageBytes - note.size()));
  ((*logger).*log)(cut + note);
}

}  // namespace

void TAGLog::error(const std::string& message) {
  forward(message, &TAGLogger::error);
}

void TAGLog::warning(const std::string& message) {
  forward(message, &TAGLogger::warning);
}

void TAGLog::info(const std::string& message) {
  forward(message, &TAGLogger::info);
}

void TAGLog::debug(const std::string& message) {
  forward(message, &TAGLogger::debug);
}

void TAGLog::verbose(const std::string& message) {
  forward(message, &TAGLogger::verbose);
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
