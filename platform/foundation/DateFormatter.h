// Thread-safe: one formatter may be used from several threads at once.
//
// DateFormatter: dates to and from text with a fixed pattern, locale and time zone, the way the
// platform's date formatter does it ("EEE, dd MMM yyyy HH:mm:ss z" with "en_US_POSIX" in
// "GMT"). Patterns are Unicode date-field patterns; the work is done by ICU. Reading is strict:
// the whole text must match the pattern (blanks after it are allowed), so an HTTP date in
// another form is not half-read.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace kw {

class DateFormatter {
 public:
  // `timeZone` is a zone identifier ("GMT", "UTC", "Europe/Paris"); an unknown one is GMT.
  DateFormatter(std::string_view pattern, std::string_view locale, std::string_view timeZone);
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  // The date `text` names, or nullopt when it does not match the pattern.
  std::optional<Date> dateFromString(std::string_view text) const;
  // `date` written with the pattern; "" when ICU cannot write it.
  std::string stringFromDate(Date date) const;

  // False when ICU refused the pattern or locale; such a formatter reads nothing and writes "".
  bool isValid() const { return format_ != nullptr; }

 private:
  struct Format;
  mutable std::mutex mutex_;  // an ICU formatter is not safe for concurrent use
  std::unique_ptr<Format> format_;
};

}  // namespace kw
