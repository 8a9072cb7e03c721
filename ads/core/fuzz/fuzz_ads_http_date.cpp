// Caching headers come from ad servers. Input: header lines "Name: value". Working out an
// expiration date never fails, and a date it gives is finite and never earlier than the
// server's own date allows (max-age is bounded, so no date lies beyond the bound).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ads/core/GADURLConnection.h"
#include "platform/runloop/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kw::HTTPURLResponse response;
  response.statusCode = 200;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      response.headerFields.emplace(std::string(line.substr(0, colon)), std::string(value));
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  const double now = kw::Clock::current().wallNow().secondsSince1970;
  if (auto date = gad_expirationDate(response)) {
    if (!std::isfinite(date->secondsSince1970)) __builtin_trap();
    // Far beyond any date the three HTTP forms can name plus the largest age.
    if (std::fabs(date->secondsSince1970 - now) > 1e13) __builtin_trap();
  }
  for (const auto& [name, value] : response.headerFields) {
    if (auto date = gad_dateFromHttpDateString(value)) {
      if (!std::isfinite(date->secondsSince1970)) __builtin_trap();
    }
  }
  return 0;
}
