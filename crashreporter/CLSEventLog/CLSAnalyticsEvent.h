// CLSAnalyticsEvent: a usage event of the application (installed, launched, crashed, a
// life-cycle change, a view controller appearing or disappearing) with its identifier and
// its payload, a JSON object {"eventId":"...", "name":"value", ...}. Immutable once made.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "crashreporter/CLSEventLog/CLSEventLogEvent.h"

namespace kw {
class UIViewController;
}

class CLSAnalyticsEvent : public CLSEventLogEvent {
 public:
  using StringPayloadValues = std::map<std::string, std::string>;

  static std::shared_ptr<CLSAnalyticsEvent> initApplicationInstalledEventWithTimestamp(
      uint64_t timestamp, const std::string& eventIdentifier);
  static std::shared_ptr<CLSAnalyticsEvent> initApplicationLaunchedEventWithTimestamp(
      uint64_t timestamp, const std::string& eventIdentifier);
  static std::shared_ptr<CLSAnalyticsEvent> initApplicationCrashedEventWithTimestamp(
      uint64_t timestamp, const std::string& eventIdentifier);
  // The event of one of the six life-cycle notifications, or nullptr for any other name.
  // "will resign active" is of high priority only when `highPriorityEventOnBackground`.
  static std::shared_ptr<CLSAnalyticsEvent> initWithApplicationNotificationName(
      const std::string& name, uint64_t timestamp, const std::string& eventIdentifier,
      bool highPriorityEventOnBackground);
  // View-controller events carry "view_controller_class" and "view_controller_title" ("" for
  // none); nullptr for a controller without a class name.
  static std::shared_ptr<CLSAnalyticsEvent> initWithAppearedEventForViewController(
      const kw::UIViewController& viewController, uint64_t timestamp,
      const std::string& eventIdentifier);
  static std::shared_ptr<CLSAnalyticsEvent> initWithDisappearedEventForViewController(
      const kw::UIViewController& viewController, uint64_t timestamp,
      const std::string& eventIdentifier);

  CLSAnalyticsEvent(uint64_t priority, uint64_t timestamp, std::string key,
                    std::string eventIdentifier, StringPayloadValues values);

  const std::string& eventIdentifier() const { return eventIdentifier_; }
  const StringPayloadValues& stringPayloadValueDict() const { return values_; }

  // The payload text: "{\"eventId\":\"<id>\"" then ", \"<key>\":\"<value>\"" per entry in key
  // order, then "}". Texts are escaped as JSON strings (quote, backslash, control
  // characters); every other byte is written as it is.
  static std::string payloadText(const std::string& eventIdentifier,
                                 const StringPayloadValues& values);

 private:
  std::string eventIdentifier_;
  StringPayloadValues values_;
};
