// Call-stack lines are parsed when an exception is described; any text must parse safely,
// and a description never exceeds its maximum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/GAIExceptionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> frames;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    frames.push_back(text.substr(start, end - start));
    GAIExceptionParser::symbolFromStackFrame(frames.back());
  }
  frames.push_back(text.substr(start));
  const uint64_t maxLength = size % 200;
  const std::string description = GAIExceptionParser::exceptionDescription("E", frames, maxLength);
  // maxLength characters are at most 4 * maxLength bytes.
  if (maxLength != 0 && description.size() > 4 * maxLength) std::abort();
  return 0;
}
