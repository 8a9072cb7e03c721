#include "analytics/GAIExceptionParser.h"

#include <unicode/utf8.h>

#include "platform/foundation/Exception.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> blankSeparatedParts(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

// Number of characters of UTF-8 text (code points; malformed bytes count one each).
size_t characterCount(std::string_view text) {
  size_t count = 0;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    ++count;
  }
  return count;
}

// The first `limit` characters of UTF-8 text, never splitting a character.
std::string firstCharacters(std::string_view text, size_t limit) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  for (size_t taken = 0; taken < limit && i < length; ++taken) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
  }
  return std::string(text.substr(0, static_cast<size_t>(i)));
}

// The frames of the machinery that raises exceptions add nothing to a trace.
bool isRaisingFrame(std::string_view symbol) {
  return symbol == "+[NSException" || symbol.starts_with("kw::raise(");
}

}  // namespace

std::optional<std::string> GAIExceptionParser::symbolFromStackFrame(std::string_view line) {
  const std::vector<std::string_view> parts = blankSeparatedParts(line);
  if (parts.size() < 4) return std::nullopt;
  if (isRaisingFrame(parts[3])) return std::nullopt;
  // A line of four parts has no offset: its fourth part is the whole symbol.
  if (parts.size() == 4) return std::string(parts[3]);
  // The offset is the part after the last "+"; the symbol spans the parts before it.
  size_t plus = parts.size();
  for (size_t i = parts.size() - 1; i > 3; --i) {
    if (parts[i] == "+") {
      plus = i;
      break;
    }
  }
  if (plus == parts.size()) plus = 5;  // no offset: a two-part symbol
  std::string symbol(parts[3]);
  for (size_t i = 4; i < plus; ++i) symbol.append(" ").append(parts[i]);
  return symbol;
}

std::string GAIExceptionParser::exceptionDescription(const kw::Exception& exception,
                                                     uint64_t maxLength) {
  return exceptionDescription(exception.name(), exception.callStackSymbols(), maxLength);
}

std::string GAIExceptionParser::exceptionDescription(std::string_view name,
                                                     const std::vector<std::string>& frames,
                                                     uint64_t maxLength) {
  std::string text(name);
  if (frames.size() >= 3) {
    bool traceStarted = false;
    for (size_t i = 2; i < frames.size(); ++i) {
      const std::optional<std::string> symbol = symbolFromStackFrame(frames[i]);
      if (!symbol) continue;
      if (!traceStarted) {
        text += "\nTrace:";
        traceStarted = true;
      }
      text += "\n" + *symbol;
      if (maxLength != 0 && characterCount(text) >= maxLength) break;
    }
  }
  if (maxLength != 0 && characterCount(text) > maxLength) text = firstCharacters(text, maxLength);
  return text;
}
