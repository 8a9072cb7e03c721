/*
 * Formats a frame as text, in one of two shapes chosen by whether it has a file name.
 */
#include "crashreporter/setup/CLSStackFrame.h"

#include <cinttypes>
#include <cstdio>

namespace {

const char* orNull(const std::string& text) {
  return text.empty() ? "(null)" : text.c_str();
}

}  // namespace

std::string CLSStackFrame::description() const {
  char buffer[64];
  if (!fileName.empty()) {
    std::snprintf(buffer, sizeof(buffer), "{[0x%" PRIx64 "] ", address);
    return std::string(buffer) + fileName + " - " + orNull(symbol) + ":" +
           std::to_string(lineNumber) + "}";
  }
  std::snprintf(buffer, sizeof(buffer), "{[0x%" PRIx64 " + %" PRIu64 "] ", address, lineNumber);
  return std::string(buffer) + orNull(symbol) + "}";
}
