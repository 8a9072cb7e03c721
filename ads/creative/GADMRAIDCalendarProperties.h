// GADMRAIDCalendarProperties: the event an MRAID creative asks to put in the calendar: start
// and end dates, a summary, a description and a location.
//
// Immutable once made; any thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class GADMRAIDCalendarProperties {
 public:
  // nullptr unless the dictionary holds every one of "start", "end", "summary", "description"
  // and "location". A date that does not read gives no date.
  static std::shared_ptr<GADMRAIDCalendarProperties> initWithDictionary(
      const std::map<std::string, std::string>& dictionary);
  // A date such as "2026-12-13T10:00:00+01:00" (ICU, "en_US_POSIX"); nullopt when it does not
  // read.
  static std::optional<kw::Date> dateFromString(std::string_view text);

  const std::optional<kw::Date>& startTime() const { return startTime_; }
  const std::optional<kw::Date>& endTime() const { return endTime_; }
  const std::string& summary() const { return summary_; }
  const std::string& eventDescription() const { return eventDescription_; }
  const std::string& location() const { return location_; }

 private:
  std::optional<kw::Date> startTime_;
  std::optional<kw::Date> endTime_;
  std::string summary_;
  std::string eventDescription_;
  std::string location_;
};
