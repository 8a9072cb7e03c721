// ASCII character classes, case folding, trimming and case-insensitive comparison.
//
// Protocol texts (URL schemes and hosts, header names, MIME types, file extensions, markers in
// HTML) compare case-insensitively over ASCII only: only "A" to "Z" fold, every other byte,
// UTF-8 sequences included, stands as it is. Unlike <cctype>, nothing here depends on the
// process's locale, and a char is never passed where an int of EOF or unsigned char is due.
//
// Pure functions; thread-safe. The single-character functions are async-signal-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kw::ascii {

constexpr bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool isAlpha(char c) {
  return isUpper(c) || isLower(c);
}
constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isAlphanumeric(char c) {
  return isAlpha(c) || isDigit(c);
}
constexpr bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Blank, tab, line feed, vertical tab, form feed and carriage return (the C locale's set).
constexpr bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr char toLower(char c) {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toUpper(char c) {
  return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with "A" to "Z" (or "a" to "z") folded; every other byte unchanged.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The text without ASCII white space (isSpace) at its start, its end or both. The result is a
// view into `text`.
std::string_view trimmedStart(std::string_view text);
std::string_view trimmedEnd(std::string_view text);
std::string_view trimmed(std::string_view text);

// Comparisons in which "A" to "Z" equal "a" to "z".
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix);
bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix);
// The offset of the first occurrence of `needle` at or after `from`, or npos. An empty
// needle is found at `from` when `from` is within the text.
size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace kw::ascii
