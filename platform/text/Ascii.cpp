/*
 * Implements the ASCII-only helpers: case conversion copies the text and folds each byte, trimming
 * narrows the view without copying, and the ignoring-case comparisons go byte by byte through
 * toLower.
 */
#include "platform/text/Ascii.h"

namespace kw::ascii {

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

std::string uppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toUpper(c);
  return out;
}

std::string_view trimmedStart(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trimmedEnd(std::string_view text) {
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Trims the start first, then the end of what remains; all white space yields an empty view.
std::string_view trimmed(std::string_view text) {
  return trimmedEnd(trimmedStart(text));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
  // The checks run in this order so that text.size() - from cannot wrap around; with text "abc",
  // needle "bc" and from 2, only 1 byte remains and npos is returned.
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.empty()) return from;
  const char first = toLower(needle.front());
  // The last start at which the needle still fits; the guard above keeps this subtraction from
  // underflowing.
  const size_t last = text.size() - needle.size();
  for (size_t at = from; at <= last; ++at) {
    // Testing the first byte before the substring compare skips most positions cheaply.
    if (toLower(text[at]) == first &&
        equalsIgnoringCase(text.substr(at + 1, needle.size() - 1), needle.substr(1))) {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace kw::ascii
