// Fuzz input as an HTTP answer: each line "Name: value" becomes a header field (blanks after
// the colon dropped); lines without a colon are skipped. Status 200.
#pragma once

#include <string>
#include <string_view>

#include "platform/net/URLConnection.h"

inline kw::HTTPURLResponse responseFromHeaderLines(std::string_view input) {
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
  return response;
}
