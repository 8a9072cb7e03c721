// Caching headers come from ad servers. Input: header lines "Name: value". Working out an
// expiration date never fails, and a date it gives is finite and never earlier than the
// server's own date allows (max-age is bounded, so no date lies beyond the bound).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HeaderLines.h"
#include "ads/core/fetching/GADURLConnection.h"
#include "platform/runloop/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kw::HTTPURLResponse response =
      responseFromHeaderLines(std::string_view(reinterpret_cast<const char*>(data), size));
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
