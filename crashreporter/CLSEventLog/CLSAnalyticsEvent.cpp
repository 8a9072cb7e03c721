/*
 * Builds usage events whose payload is the text of a JSON object: the event identifier, then any
 * string pairs, kept as bytes in the CLSEventLogEvent base. The static factories choose the key
 * and priority. Install, launch and crash have fixed values, life-cycle notification names go
 * through a lookup table, and appearance events add the controller's class name and title. The
 * notification factory returns nullptr for a name not in its table, and the view-controller
 * factories return nullptr for a controller with no class name, so callers must check the result.
 */
#include "crashreporter/CLSEventLog/CLSAnalyticsEvent.h"

#include "platform/foundation/Json.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"

namespace {

std::shared_ptr<CLSAnalyticsEvent> plainEvent(uint64_t priority, const char* key,
                                              uint64_t timestamp,
                                              const std::string& eventIdentifier) {
  // Plain events have an empty value map, so the payload is only the identifier; for example, id
  // "e1" gives {"eventId":"e1"}.
  return std::make_shared<CLSAnalyticsEvent>(priority, timestamp, key, eventIdentifier,
                                             CLSAnalyticsEvent::StringPayloadValues{});
}

std::shared_ptr<CLSAnalyticsEvent> viewControllerEvent(const char* key,
                                                       const kw::UIViewController& controller,
                                                       uint64_t timestamp,
                                                       const std::string& eventIdentifier) {
  const std::string className = controller.className();
  // A controller with an empty class name produces no event, and the caller receives nullptr.
  if (className.empty()) return nullptr;
  // View-controller events always have priority 2, outside the 0 or 1 that the life-cycle table
  // uses. The title is passed as it is, even when empty.
  return std::make_shared<CLSAnalyticsEvent>(
      2, timestamp, key, eventIdentifier,
      CLSAnalyticsEvent::StringPayloadValues{{"view_controller_class", className},
                                             {"view_controller_title", controller.title()}});
}

}  // namespace

std::string CLSAnalyticsEvent::payloadText(const std::string& eventIdentifier,
                                           const StringPayloadValues& values) {
  // A title may hold anything a user font's name holds; the server reads the payload as JSON.
  std::string text = "{\"eventId\":";
  kw::appendJsonString(text, eventIdentifier);
  // std::map iterates in key order, so "view_controller_class" always comes before
  // "view_controller_title". For example, id "e1", class "A" and title "T" give {"eventId":"e1",
  // "view_controller_class":"A", "view_controller_title":"T"}. Pairs are joined by ", " with a
  // space, while no space follows the eventId colon.
  for (const auto& [key, value] : values) {
    text += ", ";
    kw::appendJsonString(text, key);
    text += ':';
    kw::appendJsonString(text, value);
  }
  text += '}';
  return text;
}

// The base class is built first, so the lambda reads the parameters before they are moved into the
// members. Building the payload from eventIdentifier_ or values_ instead would read them before
// they are initialised.
CLSAnalyticsEvent::CLSAnalyticsEvent(uint64_t priority, uint64_t timestamp, std::string key,
                                     std::string eventIdentifier, StringPayloadValues values)
    : CLSEventLogEvent(priority, timestamp, std::move(key),
                       [&] {
                         const std::string text = payloadText(eventIdentifier, values);
                         return kw::Data(text.begin(), text.end());
                       }()),
      eventIdentifier_(std::move(eventIdentifier)),
      values_(std::move(values)) {}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::initApplicationInstalledEventWithTimestamp(
    uint64_t timestamp, const std::string& eventIdentifier) {
  return plainEvent(0, "app_installed", timestamp, eventIdentifier);
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::initApplicationLaunchedEventWithTimestamp(
    uint64_t timestamp, const std::string& eventIdentifier) {
  return plainEvent(1, "app_launched", timestamp, eventIdentifier);
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::initApplicationCrashedEventWithTimestamp(
    uint64_t timestamp, const std::string& eventIdentifier) {
  return plainEvent(1, "app_crashed", timestamp, eventIdentifier);
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::initWithApplicationNotificationName(
    const std::string& name, uint64_t timestamp, const std::string& eventIdentifier,
    bool highPriorityEventOnBackground) {
  struct Entry {
    const char* notification;
    const char* key;
    uint64_t priority;
  };
  // The table is rebuilt on each call because the resign-active priority depends on the flag. For
  // example, with highPriorityEventOnBackground true, "will resign active" gets priority 0; with
  // it false, it gets 1.
  const Entry table[] = {
      {kw::UIApplicationWillTerminateNotification, "app_terminated", 1},
      {kw::UIApplicationDidReceiveMemoryWarningNotification, "app_memory_warning", 1},
      {kw::UIApplicationDidEnterBackgroundNotification, "app_entered_background", 1},
      {kw::UIApplicationWillEnterForegroundNotification, "app_entered_foreground", 1},
      {kw::UIApplicationWillResignActiveNotification, "app_became_inactive",
       highPriorityEventOnBackground ? 0u : 1u},
      {kw::UIApplicationDidBecomeActiveNotification, "app_became_active", 0},
  };
  for (const Entry& entry : table) {
    // The std::string is compared by content against each C string. The first match wins, and a
    // name matching no entry falls through to nullptr.
    if (name == entry.notification) {
      return plainEvent(entry.priority, entry.key, timestamp, eventIdentifier);
    }
  }
  return nullptr;
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::initWithAppearedEventForViewController(
    const kw::UIViewController& viewController, uint64_t timestamp,
    const std::string& eventIdentifier) {
  return viewControllerEvent("view_controller_appeared", viewController, timestamp,
                             eventIdentifier);
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::initWithDisappearedEventForViewController(
    const kw::UIViewController& viewController, uint64_t timestamp,
    const std::string& eventIdentifier) {
  return viewControllerEvent("view_controller_disappeared", viewController, timestamp,
                             eventIdentifier);
}
