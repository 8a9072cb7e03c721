// The platform's two white-space sets over UTF-8 text, and the trimming and splitting made
// with them:
//   whitespace             the space separators (general category Zs: U+0020, U+00A0, U+1680,
//                          U+2000 to U+200A, U+202F, U+205F, U+3000) and the tab, U+0009;
//   whitespace and newline that set with the line ends U+000A to U+000D, U+0085, U+2028 and
//                          U+2029.
// Bytes that are not well-formed UTF-8 count as text, never as white space.
//
// Pure functions; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace kw::unicode {

bool isWhitespace(char32_t codePoint);
bool isWhitespaceOrNewline(char32_t codePoint);

// `text` without white space and line ends at its start and end; a view into `text`.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// The pieces of `text` between whitespace characters (line ends are text here), in order,
// empty pieces included: n separators give n + 1 pieces. Views into `text`.
std::vector<std::string_view> componentsSeparatedByWhitespace(std::string_view text);

}  // namespace kw::unicode
