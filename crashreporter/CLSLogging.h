// The crash reporter's diagnostics outside the crash path, through the platform's system log:
// "[Durodezazar] ..." lines only while the debug flag is set, "[CT]" conversion lines always.
// Thread-safe.
#pragma once

#include <string_view>

#include "crashreporter/setup/CLSDebugLog.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

template <typename... Args>
void CLSDebugLogFormat(std::string_view format, const Args&... args) {
  if (!CLSDebugModeEnabled()) return;
  kw::log(kw::format(format, args...));
}

template <typename... Args>
void CLSAlwaysLogFormat(std::string_view format, const Args&... args) {
  kw::log(kw::format(format, args...));
}
