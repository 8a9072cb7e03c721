/*
 * Implements Value's lenient conversions, its lookups, its printed description and a UTF-8 check.
 * Each public conversion switches on type(), and string payloads go to the parsing helpers above.
 * Those helpers return nullopt when nothing parses, so the caller can fall back to its fallback
 * argument. Lookups that miss return the shared null() instead of failing. description() formats
 * scalars itself and hands arrays and dictionaries to the recursive describe, which calls
 * description() again for leaves other than strings and nulls.
 */
#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <locale.h>

namespace kw {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view skipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

// The platform's boolValue of a string: after blanks, an optional sign and leading zeros,
// true when the text begins with Y, y, T, t or a digit from 1 to 9.
bool stringBoolValue(std::string_view s) {
  s = skipBlanks(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  while (!s.empty() && s[0] == '0') s.remove_prefix(1);
  if (s.empty()) return false;
  char c = s[0];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Leading decimal integer after blanks and an optional sign, saturating on overflow.
std::optional<int64_t> stringIntegerValue(std::string_view s) {
  s = skipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !isDigit(s[0])) return std::nullopt;
  uint64_t magnitude = 0;
  // A negative number may reach 2^63, one more than INT64_MAX, because INT64_MIN's magnitude is
  // that large.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  for (char c : s) {
    // Parsing stops at the first non-digit, so "12abc" gives 12.
    if (!isDigit(c)) break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // This is magnitude*10+digit > limit, rearranged so it cannot overflow. For
    // "9223372036854775808": 922337203685477580 > (INT64_MAX-8)/10 = 922337203685477579, so the
    // result saturates to INT64_MAX.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // 2^63 cannot be negated as a positive int64_t, so that magnitude maps straight to INT64_MIN.
  if (negative)
    return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Leading decimal number (digits, fraction, exponent) after blanks and an optional sign.
std::optional<double> stringDoubleValue(std::string_view s) {
  s = skipBlanks(s);
  // from_chars rejects a leading '+', so it is dropped here; a '-' is left for from_chars to read.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  // Requiring a digit or '.' keeps the words "inf" and "nan", which from_chars would accept, from
  // parsing. "." alone still fails below as invalid.
  if (s.size() <= start || !(isDigit(s[start]) || s[start] == '.')) return std::nullopt;
  double result = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), result);
  if (ec == std::errc::result_out_of_range) {
    // Out of range both ways: strtod tells overflow (infinity) from underflow (zero or a
    // subnormal) and keeps the sign; the "C" locale reads the same text from_chars did.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(std::string(s.data(), end).c_str(), nullptr, cLocale);
  }
  if (ec != std::errc()) return std::nullopt;
  return result;
}

// Truncates toward zero, saturating; NaN has no integer value.
std::optional<int64_t> realToInteger(double d) {
  if (std::isnan(d)) return std::nullopt;
  // 9223372036854775808.0 is 2^63 exactly; INT64_MAX has no exact double, so the bound is the
  // first value that does not fit.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  // -2^63 itself fits, so only values below it saturate. Other values truncate toward zero: -1.9
  // gives -1.
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

std::string realText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  // On error the range is buffer..buffer, which yields an empty string.
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

std::string dateText(const Date& date) {
  // Flooring keeps negative fractions in the earlier second: -0.5 becomes -1, which is 1969-12-31
  // 23:59:59.
  double seconds = std::floor(date.secondsSince1970);
  // Written as a negated range test so that NaN, which fails both comparisons, also falls back to
  // the number.
  if (!(seconds > -6.7e13 && seconds < 6.7e13)) return realText(date.secondsSince1970);
  time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  if (gmtime_r(&t, &parts) == nullptr) return realText(date.secondsSince1970);
  char buffer[64];
  // gmtime_r gives UTC parts, so the offset is always written as +0000.
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return buffer;
}

std::string dataText(const Data& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < data.size(); ++i) {
    // A space goes before every fourth byte after the first: bytes 00 01 fe ff 00 give "<0001feff
    // 00>".
    if (i > 0 && i % 4 == 0) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  out += '>';
  return out;
}

// Inside collections the platform quotes strings unless they are plain words.
bool isPlainWord(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 isDigit(static_cast<char>(c)) || c == '_' || c == '$' || c == '.' || c == '/' ||
                 c == ':' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return true;
}

std::string quotedWord(std::string_view s) {
  // The empty string is not a plain word, so it prints as "".
  if (isPlainWord(s)) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      // Other control characters are copied unescaped.
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

void appendIndent(std::string& out, int level) {
  out.append(static_cast<size_t>(level) * 4, ' ');
}

// Mirrors the platform's layout: a nested collection writes its own indentation before its
// opening bracket, after the parent's, which gives the familiar "key =     (" lines.
void describe(const Value& value, int level, bool nested, std::string& out) {
  if (const auto* array = value.asArray()) {
    // For {a = (1)} the output is "{", then "    a =     (", "        1", "    );" and "}". The
    // member indent comes from the parent and the second four spaces from this line.
    if (nested) appendIndent(out, level);
    out += "(\n";
    for (size_t i = 0; i < array->size(); ++i) {
      appendIndent(out, level + 1);
      describe((*array)[i], level + 1, true, out);
      out += i + 1 < array->size() ? ",\n" : "\n";
    }
    appendIndent(out, level);
    out += ')';
    return;
  }
  if (const auto* dictionary = value.asDictionary()) {
    if (nested) appendIndent(out, level);
    out += "{\n";
    // std::map iterates keys in sorted byte order, so the output is deterministic.
    for (const auto& [key, member] : *dictionary) {
      appendIndent(out, level + 1);
      out += quotedWord(key);
      out += " = ";
      describe(member, level + 1, true, out);
      out += ";\n";
    }
    appendIndent(out, level);
    out += '}';
    return;
  }
  // Strings are quoted and nulls shown as "<null>" only inside a collection; at top level
  // description() prints them raw or as "(null)".
  if (nested && value.isString()) {
    out += quotedWord(*value.asString());
  } else if (nested && value.isNull()) {
    out += "<null>";
  } else {
    out += value.description();
  }
}

}  // namespace

const Value& Value::null() {
  // Built once on first use and never destroyed before exit, so the references that lookups return
  // stay valid.
  static const Value kNull;
  return kNull;
}

bool Value::boolValue(bool fallback) const {
  switch (type()) {
    case Type::Boolean:
      return *asBoolean();
    case Type::Integer:
      return *asInteger() != 0;
    case Type::Real:
      // NaN compares unequal to 0, so a NaN real reads as true.
      return *asReal() != 0;
    case Type::String:
      return stringBoolValue(*asString());
    // Null, data, date, array and dictionary values all give the fallback.
    default:
      return fallback;
  }
}

int64_t Value::integerValue(int64_t fallback) const {
  switch (type()) {
    case Type::Boolean:
      return *asBoolean() ? 1 : 0;
    case Type::Integer:
      return *asInteger();
    case Type::Real:
      // NaN gives the fallback and 1e30 saturates to INT64_MAX.
      return realToInteger(*asReal()).value_or(fallback);
    case Type::String:
      return stringIntegerValue(*asString()).value_or(fallback);
    default:
      return fallback;
  }
}

double Value::doubleValue(double fallback) const {
  switch (type()) {
    case Type::Boolean:
      return *asBoolean() ? 1 : 0;
    case Type::Integer:
      // Integers above 2^53 in magnitude round to the nearest double.
      return static_cast<double>(*asInteger());
    case Type::Real:
      return *asReal();
    case Type::String:
      return stringDoubleValue(*asString()).value_or(fallback);
    default:
      return fallback;
  }
}

std::string Value::stringValue(std::string_view fallback) const {
  switch (type()) {
    case Type::Boolean:
      return *asBoolean() ? "1" : "0";
    case Type::Integer:
      return std::to_string(*asInteger());
    case Type::Real:
      return realText(*asReal());
    case Type::String:
      return *asString();
    default:
      return std::string(fallback);
  }
}

const Value& Value::operator[](std::string_view key) const {
  if (const auto* dictionary = asDictionary()) {
    auto it = dictionary->find(key);
    // Dictionary's transparent std::less<> lets find take the string_view without building a
    // std::string.
    if (it != dictionary->end()) return it->second;
  }
  return null();
}

const Value& Value::operator[](size_t index) const {
  if (const auto* array = asArray(); array != nullptr && index < array->size()) {
    return (*array)[index];
  }
  return null();
}

Value& Value::at(std::string_view key) {
  // Any other payload, such as a string or an array, is discarded and replaced by an empty
  // dictionary.
  if (!isDictionary()) v_ = kw::Dictionary{};
  auto& dictionary = *asDictionary();
  auto it = dictionary.find(key);
  // A missing key is inserted as null. The returned reference survives later insertions into this
  // map but not reassignment of this Value.
  if (it == dictionary.end()) it = dictionary.emplace(std::string(key), Value()).first;
  return it->second;
}

size_t Value::count() const {
  if (const auto* array = asArray()) return array->size();
  if (const auto* dictionary = asDictionary()) return dictionary->size();
  return 0;
}

std::string Value::description() const {
  switch (type()) {
    case Type::Null:
      return "(null)";
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
      // Scalars share stringValue's text: true prints "1" and 2.5 prints "2.5".
      return stringValue();
    case Type::String:
      return *asString();
    case Type::Data:
      return dataText(*asData());
    case Type::Date:
      return dateText(*asDate());
    case Type::Array:
    case Type::Dictionary: {
      std::string out;
      describe(*this, 0, false, out);
      return out;
    }
  }
  return {};
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t codePoint;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0x80 to 0xBF are continuation
    // bytes, so all of them fail below as lead bytes.
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      codePoint = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      codePoint = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      codePoint = byte & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by sequence length. E0 80 80 decodes to 0, below 0x800, so it is overlong. ED A0 80
    // gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, which is above the limit.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace kw
