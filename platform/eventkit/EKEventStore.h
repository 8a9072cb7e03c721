// EKEventStore and EKEvent: the calendar's events. Access is asked with
// requestAccessToEntityType and answered from the device profile ("CalendarAccess"); saved
// events go to a SQLite database in the device root ("/var/mobile/Library/Calendar/
// Calendar.sqlitedb", table "Event").
//
// Main thread only (the access answer comes back on the main run loop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

class EKEventStore;

enum EKEntityType : int64_t { EKEntityTypeEvent = 0, EKEntityTypeReminder = 1 };

class EKEvent {
 public:
  static std::shared_ptr<EKEvent> eventWithEventStore(const std::shared_ptr<EKEventStore>& store);

  std::string title;
  std::string notes;
  std::string location;
  std::optional<Date> startDate;
  std::optional<Date> endDate;
};

class EKEventStore {
 public:
  static constexpr const char* kDatabasePath = "/var/mobile/Library/Calendar/Calendar.sqlitedb";
  // `error` says why access was refused (success when granted).
  using AccessCompletion = std::function<void(bool granted, const Status& error)>;

  // Answers on the main run loop, after the caller's turn, as the platform asks the user.
  void requestAccessToEntityType(EKEntityType type, AccessCompletion completion);
  static bool accessGranted();

  // Saves `event` to the database. Fails without access, or for an event without dates or
  // ending before it starts.
  Status saveEvent(const EKEvent& event);
  // Every saved event, oldest first.
  Result<std::vector<EKEvent>> events() const;
};

}  // namespace kw
