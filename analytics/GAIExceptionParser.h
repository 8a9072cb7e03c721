// GAIExceptionParser: turns an exception into the short description that exception hits
// carry: its name, then "\nTrace:" and one line per symbol of its call stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {
class Exception;
}

class GAIExceptionParser {
 public:
  GAIExceptionParser() = delete;

  // The symbol of one call-stack line ("3  image  0x1234 symbol + 12"): the parts between the
  // address and the "+" of the offset, so a symbol that holds blanks ("-[Foo bar]",
  // "f(int, char)") stays whole. None for lines of fewer than four parts and for the frames
  // that raise the exception.
  static std::optional<std::string> symbolFromStackFrame(std::string_view line);
  // The name, then "\nTrace:" and one line per symbol from the third frame on (the first two
  // are the raising machinery). maxLength 0 means no limit; otherwise the text stops growing
  // once it reaches maxLength characters and is cut to at most that many.
  static std::string exceptionDescription(std::string_view name,
                                          const std::vector<std::string>& callStackSymbols,
                                          uint64_t maxLength);
  static std::string exceptionDescription(const kw::Exception& exception, uint64_t maxLength);
};
