#include "analytics/GAILog.h"

#include <string_view>

#include "analytics/GAI.h"

std::string GAILogPrefix(const char* method, const char* file, int line) {
  std::string_view name(file);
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
  const std::shared_ptr<GAILogger> logger = GAI::sharedLogger();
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
  if (const std::shared_ptr<GAILogger> logger = GAI::sharedLogger()) logger->warning(message);
}
