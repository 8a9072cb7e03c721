/*
 * Builds a calendar event from an MRAID creative's string dictionary, refusing it unless all five
 * keys are present, and reads the two dates with one shared fixed-format formatter.
 */
#include "ads/creative/GADMRAIDCalendarProperties.h"

#include "platform/foundation/DateFormatter.h"

std::optional<kw::Date> GADMRAIDCalendarProperties::dateFromString(std::string_view text) {
  // One formatter for the process; it is safe for several threads at once.
  static const kw::DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ", "en_US_POSIX", "GMT");
  return formatter.dateFromString(text);
}

std::shared_ptr<GADMRAIDCalendarProperties> GADMRAIDCalendarProperties::initWithDictionary(
    const std::map<std::string, std::string>& dictionary) {
  // Extra keys are ignored, and an empty value still counts as present.
  for (const char* key : {"start", "end", "summary", "description", "location"}) {
    if (!dictionary.contains(key)) return nullptr;
  }
  auto properties = std::make_shared<GADMRAIDCalendarProperties>();
  // An unreadable date leaves that field empty without refusing the event.
  properties->startTime_ = dateFromString(dictionary.at("start"));
  properties->endTime_ = dateFromString(dictionary.at("end"));
  properties->summary_ = dictionary.at("summary");
  properties->eventDescription_ = dictionary.at("description");
  properties->location_ = dictionary.at("location");
  return properties;
}
