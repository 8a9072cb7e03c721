/*
 * Wraps one ICU date formatter opened with an explicit pattern, converting UTF-8 to UTF-16 on the
 * way in and back on the way out. When ICU refuses the pattern, locale or zone, the constructor
 * leaves format_ null and both operations return empty results. Parsing and formatting share that
 * one ICU handle under mutex_.
 */
#include "platform/foundation/DateFormatter.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cmath>
#include <vector>

namespace kw {

namespace {

std::u16string toUTF16(std::string_view text) {
  if (text.empty()) return {};
  // No UTF-8 input yields more UTF-16 units than it has bytes, so this size always suffices; the
  // extra unit leaves room for ICU's terminator.
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string toUTF8(const std::u16string& text) {
  if (text.empty()) return {};
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair of two units needs four,
  // so size*3 covers any input.
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

bool isBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

}  // namespace

struct DateFormatter::Format {
  explicit Format(UDateFormat* format) : icu(format) {}
  ~Format() { udat_close(icu); }
  Format(const Format&) = delete;
  Format& operator=(const Format&) = delete;
  UDateFormat* const icu;
};

DateFormatter::DateFormatter(std::string_view pattern, std::string_view locale,
                             std::string_view timeZone) {
  const std::u16string pattern16 = toUTF16(pattern);
  // An empty zone is sent as "GMT" instead of a zero-length identifier.
  const std::u16string zone16 = toUTF16(timeZone.empty() ? "GMT" : timeZone);
  const std::string localeId(locale);
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* icu = udat_open(
      UDAT_PATTERN, UDAT_PATTERN, localeId.c_str(), reinterpret_cast<const UChar*>(zone16.data()),
      static_cast<int32_t>(zone16.size()), reinterpret_cast<const UChar*>(pattern16.data()),
      static_cast<int32_t>(pattern16.size()), &status);
  if (U_FAILURE(status) || icu == nullptr) {
    if (icu) udat_close(icu);
    return;
  }
  // Strict parsing rejects out-of-range fields such as a 32nd day instead of rolling them over.
  udat_setLenient(icu, false);
  format_ = std::make_unique<Format>(icu);
}

DateFormatter::~DateFormatter() = default;

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
  if (!format_ || text.empty()) return std::nullopt;
  const std::u16string text16 = toUTF16(text);
  if (text16.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  int32_t position = 0;
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = udat_parse(format_->icu, reinterpret_cast<const UChar*>(text16.data()),
                                  static_cast<int32_t>(text16.size()), &position, &status);
  if (U_FAILURE(status) || !std::isfinite(millis)) return std::nullopt;
  // udat_parse stops at the first character the pattern does not match. Any non-blank character
  // from there on rejects the whole text, so "<valid date> junk" gives nullopt.
  for (size_t i = static_cast<size_t>(position); i < text16.size(); ++i) {
    if (!isBlank(text16[i])) return std::nullopt;
  }
  return Date{millis / 1000.0};
}

std::string DateFormatter::stringFromDate(Date date) const {
  if (!format_ || !std::isfinite(date.secondsSince1970)) return {};
  std::lock_guard lock(mutex_);
  const UDate millis = date.secondsSince1970 * 1000.0;
  UErrorCode status = U_ZERO_ERROR;
  // This call passes no buffer and only measures. ICU reports the length with
  // U_BUFFER_OVERFLOW_ERROR, which is expected here.
  const int32_t needed = udat_format(format_->icu, millis, nullptr, 0, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<size_t>(needed) + 1, u'\0');
  // The status is reset because ICU does nothing when handed a status that already holds an error.
  status = U_ZERO_ERROR;
  const int32_t written = udat_format(format_->icu, millis, reinterpret_cast<UChar*>(out.data()),
                                      static_cast<int32_t>(out.size()), nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(written));
  return toUTF8(out);
}

}  // namespace kw
