// GAIStringUtil: text helpers of the analytics tracker (number formatting, trimming,
// percent-encoding and query splitting). Class operations only; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class GAIStringUtil {
 public:
  GAIStringUtil() = delete;

  // The text without white space and line ends (ASCII and Unicode) at both ends.
  static std::string trim(std::string_view text);
  static std::string intString(int64_t value);
  static std::string uintString(uint64_t value);
  // "%.*f", then trailing zeros after the point removed, and the point too when bare.
  static std::string decimalString(double value, int decimals);
  // An amount in millionths of a unit: 1500000 gives "1.5", 500000 ".5", -3000000 "-3".
  static std::string currencyMicrosString(int64_t micros);
  // Escapes everything but the unreserved characters of URIs; blanks become "+".
  static std::string percentEncode(std::string_view text);
  // "+" becomes a blank, then %XX escapes are resolved. None when an escape is malformed or
  // the result is not UTF-8.
  static std::optional<std::string> percentDecode(std::string_view text);
  // The part after the first "?", or "" when there is none.
  static std::string urlParams(std::string_view text);
  // Splits at "&" and then at the first "="; a later key replaces an earlier one. A piece
  // whose key or value does not decode is left out.
  static std::map<std::string, std::string> decodeParametersFromQuery(std::string_view query);
  // The decoded query of the text read as a URL; none when the text is not a URL.
  static std::optional<std::map<std::string, std::string>> decodeParametersFromUrl(
      std::string_view text);
  static std::string stripLeadingAmpersand(std::string_view text);
};
