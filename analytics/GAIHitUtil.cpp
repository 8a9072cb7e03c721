/*
 * Gathers the device and time values that hits carry. Language, country, screen size and user
 * agent are read from GAIDevice and shaped by the kw helpers. Time spans are turned into whole
 * milliseconds that saturate at the type's limits instead of overflowing. The sampling hash walks
 * text with an ICU character break iterator, and client identifiers come from the platform UUID
 * and digest helpers. Every function is static and stores nothing between calls.
 */
#include "analytics/GAIHitUtil.h"

#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "analytics/GAIDevice.h"
#include "platform/device/DeviceProfile.h"
#include "platform/text/Digest.h"
#include "platform/text/UUID.h"

namespace {

// Points truncated toward zero, clamped so that absurd profiles cannot overflow.
long truncatedPoints(double points) {
  // NaN and infinities become 0 here, because std::clamp would pass a NaN straight through to the
  // cast.
  if (!std::isfinite(points)) return 0;
  // The bounds are the 32-bit int range, so the cast fits even where long has 32 bits; for
  // example, 1e12 becomes 2147483647.
  const double clamped = std::clamp(points, -2147483648.0, 2147483647.0);
  return static_cast<long>(std::trunc(clamped));
}

using BreakIterator = std::unique_ptr<UBreakIterator, decltype(&ubrk_close)>;

}  // namespace

std::string GAIHitUtil::systemLanguageFromLanguages(const std::vector<std::string>& languages) {
  return kw::primaryLanguageCode(languages);
}

std::string GAIHitUtil::systemLanguage() {
  return systemLanguageFromLanguages(GAIDevice::preferredLanguages());
}

std::string GAIHitUtil::systemCountryFromLocale(std::string_view localeIdentifier) {
  return kw::regionCodeOfLocale(localeIdentifier);
}

std::string GAIHitUtil::systemCountry() {
  return systemCountryFromLocale(GAIDevice::localeIdentifier());
}

std::string GAIHitUtil::systemScreenResolution() {
  const auto [width, height] = GAIDevice::screenSizeInPoints();
  // Each side is truncated on its own: 414.9 by 896.0 gives "414x896".
  return std::to_string(truncatedPoints(width)) + "x" + std::to_string(truncatedPoints(height));
}

std::string GAIHitUtil::userAgentStringWithProduct(
    std::string_view product, std::string_view version, std::string_view deviceModel,
    std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
    std::string_view systemCountry) {
  return kw::libraryUserAgent(product, version, deviceModel, systemName, systemVersion,
                              systemLanguage, systemCountry);
}

std::string GAIHitUtil::userAgentString() {
  return userAgentStringWithProduct("DadozaAnalytics", "3.10", GAIDevice::model(),
                                    GAIDevice::systemName(), GAIDevice::systemVersion(),
                                    systemLanguage(), systemCountry());
}

uint64_t GAIHitUtil::unsignedMilliseconds(double seconds) {
  const double milliseconds = std::trunc(seconds * 1000.0);
  constexpr double kLargest = 18446744073709549568.0;  // the largest double below 2^64
  // NaN fails every comparison, so it is caught by isnan. Negatives give 0 (-1.5 s is -1500, so
  // 0), and 0.0019 s truncates 1.9 to 1 ms.
  if (std::isnan(milliseconds) || milliseconds <= 0) return 0;
  // Anything at or above kLargest is outside the range of the cast, so 1e20 seconds returns the
  // largest uint64_t.
  return milliseconds >= kLargest ? std::numeric_limits<uint64_t>::max()
                                  : static_cast<uint64_t>(milliseconds);
}

int64_t GAIHitUtil::millisecondsElapsedFromTo(kw::Date from, kw::Date to) {
  const double milliseconds = (to.secondsSince1970 - from.secondsSince1970) * 1000.0;
  // Out-of-range differences saturate instead of converting with undefined behaviour.
  if (std::isnan(milliseconds)) return 0;
  // 9223372036854775807.0 rounds to 2^63 as a double, so this test catches every value that
  // int64_t cannot hold.
  if (milliseconds >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (milliseconds <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // The cast truncates toward zero: 1.5009 s gives 1500.9, which becomes 1500 ms.
  return static_cast<int64_t>(milliseconds);
}

uint32_t GAIHitUtil::gaHash(std::string_view text) {
  // Empty text hashes to 1, not to the 0 that the loop would leave.
  if (text.empty()) return 1;
  const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  BreakIterator characters(
      ubrk_open(UBRK_CHARACTER, "", utf16.getBuffer(), utf16.length(), &status), &ubrk_close);
  uint32_t h = 0;
  auto step = [&h](uint32_t c) {
    h = ((h << 6) & 0x0FFFFFC0u) + c + (c << 14);
    const uint32_t g = h & 0x0FE00000u;
    if (g != 0) h ^= g >> 21;
  };
  // Without an iterator, the hash steps over UTF-16 code units from last to first, so a surrogate
  // pair then adds both of its halves.
  if (U_FAILURE(status) || !characters) {
    for (int32_t i = utf16.length() - 1; i >= 0; --i) step(utf16.charAt(i));
    return h;
  }
  // Walk back from the end: each boundary before the current one starts a sequence.
  for (int32_t start = ubrk_last(characters.get()); start != UBRK_DONE;) {
    start = ubrk_previous(characters.get());
    if (start == UBRK_DONE) break;
    step(utf16.charAt(start));
  }
  return h;
}

std::string GAIHitUtil::generateClientId() {
  return kw::randomUUIDString(kw::LetterCase::Lower);
}

std::string GAIHitUtil::hashIdfaClientId(std::string_view idfa, std::string_view clientId) {
  std::string input;
  input.append(idfa).append(":").append(clientId);
  return kw::digestHex(kw::DigestAlgorithm::MD5, input);
}
