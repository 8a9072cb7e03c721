// GAIHitUtil: device facts, time differences, hashes and identifiers that hits carry.
// Class operations only; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

class GAIHitUtil {
 public:
  GAIHitUtil() = delete;

  // The first language code lower-cased; "en" for an empty list.
  static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
  static std::string systemLanguage();
  // The country code of a locale identifier ("en_GB", "fr-CA@calendar=x") lower-cased; "" when
  // the identifier names no country.
  static std::string systemCountryFromLocale(std::string_view localeIdentifier);
  static std::string systemCountry();
  // "<width>x<height>" of the main screen in points, each truncated toward zero.
  static std::string systemScreenResolution();
  static std::string systemScreenColorDepth() { return "24-bit"; }
  static std::string userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                std::string_view deviceModel,
                                                std::string_view systemName,
                                                std::string_view systemVersion,
                                                std::string_view systemLanguage,
                                                std::string_view systemCountry);
  static std::string userAgentString();
  // (to - from) in milliseconds, truncated toward zero.
  static int64_t millisecondsElapsedFromTo(kw::Date from, kw::Date to);
  // `seconds` in whole milliseconds, truncated; 0 for negatives and for what is no number,
  // the largest count for what is past it (stored times may hold anything).
  static uint64_t unsignedMilliseconds(double seconds);
  // The sampling hash: walks the text backwards by user-perceived characters.
  static uint32_t gaHash(std::string_view text);
  // A new random UUID, lower-case, 36 characters.
  static std::string generateClientId();
  // MD5 of "<idfa>:<clientId>" as 32 lower-case hexadecimal digits.
  static std::string hashIdfaClientId(std::string_view idfa, std::string_view clientId);
};
