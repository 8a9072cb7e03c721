#include "analytics/GAIStringUtil.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool isBlankCodePoint(UChar32 c) {
  // White space and line ends, as the platform's trimming set counts them.
  return c == 0x85 || u_isUWhiteSpace(c) || u_isWhitespace(c) || u_isspace(c);
}

// Length in bytes of the leading run of blank code points.
size_t leadingBlankBytes(std::string_view text) {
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

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isReservedOrUnreserved(unsigned char c) {
  static constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
  return isUnreserved(c) || kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isValidUtf8(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// A URL in the strict sense the platform's URL parser accepts: only URI characters, and
// every "%" followed by two hexadecimal digits.
bool isUrlText(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!isReservedOrUnreserved(c)) {
      return false;
    }
  }
  return true;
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

std::string GAIStringUtil::decimalString(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  const int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string GAIStringUtil::currencyMicrosString(int64_t micros) {
  // Unsigned magnitude so that the most negative amount has one too.
  const uint64_t magnitude =
      micros < 0 ? uint64_t{0} - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
  const uint64_t whole = magnitude / 1000000;
  const uint64_t fraction = magnitude % 1000000;
  const std::string sign = micros < 0 ? "-" : "";
  if (fraction == 0) return sign + std::to_string(whole);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(fraction));
  std::string fractionText = digits;
  while (fractionText.back() == '0') fractionText.pop_back();
  if (magnitude < 1000000) return sign + "." + fractionText;
  return sign + std::to_string(whole) + "." + fractionText;
}

std::string GAIStringUtil::percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> GAIStringUtil::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string GAIStringUtil::urlParams(std::string_view text) {
  const size_t mark = text.find('?');
  if (mark == std::string_view::npos) return {};
  return std::string(text.substr(mark + 1));
}

std::map<std::string, std::string> GAIStringUtil::decodeParametersFromQuery(
    std::string_view query) {
  std::map<std::string, std::string> parameters;
  size_t start = 0;
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const size_t equals = piece.find('=');
    std::optional<std::string> key;
    std::optional<std::string> value;
    if (equals == std::string_view::npos) {
      key = percentDecode(piece);
      value = std::string();
    } else {
      key = percentDecode(piece.substr(0, equals));
      value = percentDecode(piece.substr(equals + 1));
    }
    if (key && value) parameters[*key] = *value;
    start = end + 1;
  }
  return parameters;
}

std::optional<std::map<std::string, std::string>> GAIStringUtil::decodeParametersFromUrl(
    std::string_view text) {
  if (!isUrlText(text)) return std::nullopt;
  const size_t fragment = text.find('#');
  const std::string_view beforeFragment = text.substr(0, fragment);
  const size_t mark = beforeFragment.find('?');
  if (mark == std::string_view::npos || mark + 1 == beforeFragment.size()) {
    return std::map<std::string, std::string>();
  }
  return decodeParametersFromQuery(beforeFragment.substr(mark + 1));
}

std::string GAIStringUtil::stripLeadingAmpersand(std::string_view text) {
  if (!text.empty() && text.front() == '&') text.remove_prefix(1);
  return std::string(text);
}
