/*
 * Orders header names without regard to case, so CLSHeaders finds a field whatever its case.
 */
#include "crashreporter/CLSHeaders.h"

#include <algorithm>

#include "platform/text/Ascii.h"

bool CLSHeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = kw::ascii::toLower(a[i]);
    char y = kw::ascii::toLower(b[i]);
    if (x != y) return x < y;
  }
  // With equal prefixes the shorter name sorts first, e.g. "Accept" before "Accept-Encoding".
  return a.size() < b.size();
}
