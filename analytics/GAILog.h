// Log lines of the analytics tracker that name their place:
// "DadozaAnalytics 3.10 <method> (<file>:<line>): <message>", sent to the shared logger.
#pragma once

#include <memory>
#include <string>

#include "analytics/GAILogger.h"

// Where log lines go: the facade names the source of its shared logger when it makes its
// instance. Until then, and in a process without the facade, lines go to the fallback logger.
using GAILoggerSource = std::shared_ptr<GAILogger> (*)();
void GAISetLoggerSource(GAILoggerSource source);
// A default logger kept for the process, past static destruction.
std::shared_ptr<GAILogger> GAIFallbackLogger();

std::string GAILogPrefix(const char* method, const char* file, int line);
void GAILogWithPrefix(GAILogLevel level, const char* method, const char* file, int line,
                      const std::string& message);

#define GAI_LOG(level, method, message) GAILogWithPrefix(level, method, __FILE__, __LINE__, message)

// A warning without the prefix (the hit builder's and the ecommerce records' texts).
void GAILogPlainWarning(const std::string& message);
