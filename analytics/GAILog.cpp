/*
 * Sends the tracker's log lines to a logger that is picked on each call. That logger is the one
 * returned by the source stored through GAISetLoggerSource, or else a fallback that lives for the
 * whole process. Each line starts with the library name, the method and the file's base name with
 * its line number.
 */
#include "analytics/GAILog.h"

#include <atomic>
#include <string_view>

#include "analytics/GAIDefaultLogger.h"

namespace {

// constinit zero-initialises the pointer before any dynamic initialiser runs, so logging from
// other static initialisers sees null and uses the fallback.
constinit std::atomic<GAILoggerSource> loggerSource{nullptr};

std::shared_ptr<GAILogger> currentLogger() {
  // The acquire load pairs with the release store in GAISetLoggerSource.
  const GAILoggerSource source = loggerSource.load(std::memory_order_acquire);
  return source != nullptr ? source() : GAIFallbackLogger();
}

}  // namespace

void GAISetLoggerSource(GAILoggerSource source) {
  loggerSource.store(source, std::memory_order_release);
}

std::shared_ptr<GAILogger> GAIFallbackLogger() {
  // The logger is allocated and never freed, so it outlives static destruction and logging from
  // destructors still reaches it.
  static const auto* fallback =
      new std::shared_ptr<GAILogger>(std::make_shared<GAIDefaultLogger>());
  return *fallback;
}

std::string GAILogPrefix(const char* method, const char* file, int line) {
  std::string_view name(file);
  // "src/a/File.cpp" gives "File.cpp"; a name without "/" is kept whole.
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string prefix = "DadozaAnalytics 3.10 ";
  prefix.append(method).append(" (").append(name).append(":").append(std::to_string(line));
  prefix.append("): ");
  return prefix;
}

void GAILogWithPrefix(GAILogLevel level, const char* method, const char* file, int line,
                      const std::string& message) {
  const std::shared_ptr<GAILogger> logger = currentLogger();
  // A source may return null, and the line is then dropped.
  if (!logger) return;
  const std::string text = GAILogPrefix(method, file, line) + message;
  switch (level) {
    case kGAILogLevelError:
      logger->error(text);
      break;
    case kGAILogLevelWarning:
      logger->warning(text);
      break;
    case kGAILogLevelInfo:
      logger->info(text);
      break;
    case kGAILogLevelVerbose:
      logger->verbose(text);
      break;
    case kGAILogLevelNone:
      break;
  }
}

void GAILogPlainWarning(const std::string& message) {
  if (const std::shared_ptr<GAILogger> logger = currentLogger()) logger->warning(message);
}
