// CLSHeaders: the header fields of the crash reporter's requests and responses, by name.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Header names compare without case, as HTTP has them.
struct CLSHeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using CLSHeaders = std::map<std::string, std::string, CLSHeaderNameLess>;
