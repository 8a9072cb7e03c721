/*
 * Swaps in a log sink that appends each line under a mutex and keeps the sink it replaced, which
 * the destructor puts back.
 */
#include "platform/testing/LogCapture.h"

namespace kw::testing {

LogCapture::LogCapture() {
  previous_ = setLogSink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  setLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Strips everything through the first "] "; a line without one is kept whole.
std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    size_t end = line.find("] ");
    result.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return result;
}

bool LogCapture::contains(std::string_view text) const {
  for (const std::string& message : messages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kw::testing
