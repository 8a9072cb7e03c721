// Captures the platform log (kw::log) for the life of the object, restoring the previous
// sink after. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"

namespace kw::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines, prefix included.
  std::vector<std::string> lines() const;
  // The message part of each line (after "] ").
  std::vector<std::string> messages() const;
  // True when some message contains `text`.
  bool contains(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace kw::testing
