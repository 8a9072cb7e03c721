/*
 * Text helpers for the tracker. Trimming walks UTF-8 code points from each end with ICU, and the
 * number formatters build decimal text with std::to_string or snprintf. The encoding and query
 * helpers pass the work to the platform's percent-encoding, URL and query parsers. No state is
 * shared: each function works only on its arguments.
 */
#include "analytics/GAIStringUtil.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>

#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"
#include "platform/text/URLQuery.h"

namespace {

// A code point counts as blank when any of ICU's white-space tests accepts it, or when it is
// U+0085 (next line).
bool isBlankCodePoint(UChar32 c) {
  // White space and line ends, as the platform's trimming set counts them.
  return c == 0x85 || u_isUWhiteSpace(c) || u_isWhitespace(c) || u_isspace(c);
}

// Length in bytes of the leading run of blank code points.
size_t leadingBlankBytes(std::string_view text) {
  // Steps forward one code point at a time. U8_NEXT yields a negative code point for a malformed
  // sequence, which ends the run like any non-blank character, so the result always falls on a
  // code-point boundary.
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(text.data(), next, length, c);
    if (c < 0 || !isBlankCodePoint(c)) break;
    i = next;
  }
  return static_cast<size_t>(i);
}

// Walks back from the end but never below floor, so for an all-blank text it stops where the
// leading run ended and trim returns an empty string.
size_t trailingBlankStart(std::string_view text, size_t floor) {
  auto end = static_cast<int32_t>(text.size());
  const auto start = static_cast<int32_t>(floor);
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), start, previous, c);
    if (c < 0 || !isBlankCodePoint(c)) break;
    end = previous;
  }
  return static_cast<size_t>(end);
}

}  // namespace

std::string GAIStringUtil::trim(std::string_view text) {
  const size_t begin = leadingBlankBytes(text);
  const size_t end = trailingBlankStart(text, begin);
  return std::string(text.substr(begin, end - begin));
}

std::string GAIStringUtil::intString(int64_t value) {
  return std::to_string(value);
}

std::string GAIStringUtil::uintString(uint64_t value) {
  return std::to_string(value);
}

// Example: (2.50, 2) prints "2.50" and trims to "2.5"; (3.0, 2) prints "3.00", then "3." and
// finally "3". With 0 decimals no point is printed and the text comes back unchanged.
std::string GAIStringUtil::decimalString(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // The first call only measures. The second writes into the sized string, with its terminator
  // going into the slot past the last character.
  const int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Example: -1500000 gives magnitude 1500000, whole 1 and fraction 500000, printed "500000" and
// trimmed to "5", so the result is "-1.5". An amount under one unit has no leading zero: 500000
// gives ".5".
std::string GAIStringUtil::currencyMicrosString(int64_t micros) {
  // Unsigned magnitude so that the most negative amount has one too.
  const uint64_t magnitude =
      micros < 0 ? uint64_t{0} - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
  const uint64_t whole = magnitude / 1000000;
  const uint64_t fraction = magnitude % 1000000;
  const std::string sign = micros < 0 ? "-" : "";
  if (fraction == 0) return sign + std::to_string(whole);
  char digits[8];
  // The fraction is below 1000000, so it fits in six zero-padded digits plus the terminator. Being
  // non-zero, it keeps at least one digit after the zeros are trimmed.
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(fraction));
  std::string fractionText = digits;
  while (fractionText.back() == '0') fractionText.pop_back();
  if (magnitude < 1000000) return sign + "." + fractionText;
  return sign + std::to_string(whole) + "." + fractionText;
}

std::string GAIStringUtil::percentEncode(std::string_view text) {
  return kw::percentEncode(text, kw::PercentEncodeSet::FormURLEncoded);
}

std::optional<std::string> GAIStringUtil::percentDecode(std::string_view text) {
  return kw::percentDecode(text, {.plusAsBlank = true});
}

// Only the first "?" splits: "a?b?c" gives "b?c".
std::string GAIStringUtil::urlParams(std::string_view text) {
  const size_t mark = text.find('?');
  if (mark == std::string_view::npos) return {};
  return std::string(text.substr(mark + 1));
}

std::map<std::string, std::string> GAIStringUtil::decodeParametersFromQuery(
    std::string_view query) {
  std::map<std::string, std::string> parameters;
  for (kw::QueryItem& item : kw::parseQueryItems(query, "&", {.plusAsBlank = true})) {
    // A piece without "=" gets an empty value, and map assignment lets a later duplicate key win.
    parameters[std::move(item.name)] = std::move(item.value).value_or("");
  }
  return parameters;
}

std::optional<std::map<std::string, std::string>> GAIStringUtil::decodeParametersFromUrl(
    std::string_view text) {
  const std::optional<kw::URLParts> url = kw::parseURL(text);
  if (!url) return std::nullopt;
  if (!url->query || url->query->empty()) return std::map<std::string, std::string>();
  return decodeParametersFromQuery(*url->query);
}

std::string GAIStringUtil::stripLeadingAmpersand(std::string_view text) {
  if (!text.empty() && text.front() == '&') text.remove_prefix(1);
  return std::string(text);
}
