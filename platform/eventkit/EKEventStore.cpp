/*
 * Answers calendar access from the device profile and keeps events in a SQLite table under the
 * device root. Each save and each read opens the database again through openDatabase, which first
 * makes the directory and the table, so no setup call is needed beforehand. Saves check access and
 * dates before touching the database, and reads return rows in insertion order.
 */
#include "platform/eventkit/EKEventStore.h"

#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/runloop/RunLoop.h"
#include "platform/sqlite/SQLiteDatabase.h"

namespace kw {

namespace {

constexpr const char* kErrorDomain = "EKErrorDomain";
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS Event (title TEXT, notes TEXT, location TEXT, "
    "start_date REAL NOT NULL, end_date REAL NOT NULL)";

Error eventError(int64_t code, std::string description) {
  return Error{kErrorDomain, code, Dictionary{{"NSLocalizedDescription", std::move(description)}}};
}

// Runs on every save and read; CREATE TABLE IF NOT EXISTS makes repeating it harmless, and any
// failing step returns its error unchanged.
Result<SQLiteDatabase> openDatabase() {
  KW_RETURN_IF_ERROR(FileManager::createDirectory("/var/mobile/Library/Calendar", true));
  KW_ASSIGN_OR_RETURN(auto host, DeviceRoot::hostPath(EKEventStore::kDatabasePath));
  KW_ASSIGN_OR_RETURN(auto database, SQLiteDatabase::open(host));
  KW_RETURN_IF_ERROR(database.execute(kSchema));
  return database;
}

}  // namespace

std::shared_ptr<EKEvent> EKEvent::eventWithEventStore(const std::shared_ptr<EKEventStore>&) {
  return std::make_shared<EKEvent>();
}

bool EKEventStore::accessGranted() {
  return DeviceProfile::current().calendarAccessGranted;
}

void EKEventStore::requestAccessToEntityType(EKEntityType, AccessCompletion completion) {
  // The answer is taken now, at the call, not when the completion later runs on the main run loop.
  const bool granted = accessGranted();
  RunLoop::main().perform([granted, completion = std::move(completion)] {
    if (!completion) return;
    if (granted) {
      completion(true, Status());
    } else {
      completion(false, eventError(1, "The user denied access to the calendar."));
    }
  });
}

Status EKEventStore::saveEvent(const EKEvent& event) {
  if (!accessGranted()) return eventError(1, "The user denied access to the calendar.");
  if (!event.startDate || !event.endDate)
    return eventError(2, "The event has no start date or no end date.");
  // An event that ends at the same second it starts passes; only a strictly earlier end is
  // refused, with code 4.
  if (event.endDate->secondsSince1970 < event.startDate->secondsSince1970)
    return eventError(4, "The event ends before it starts.");
  KW_ASSIGN_OR_RETURN(auto database, openDatabase());
  KW_ASSIGN_OR_RETURN(
      auto insert,
      database.prepare("INSERT INTO Event (title, notes, location, start_date, end_date) "
                       "VALUES (?, ?, ?, ?, ?)"));
  // All five binds run while the initializer list is built, before the loop starts; the loop then
  // returns the first failing status in column order.
  for (Status bound :
       {insert.bind(1, event.title), insert.bind(2, event.notes), insert.bind(3, event.location),
        insert.bind(4, event.startDate->secondsSince1970),
        insert.bind(5, event.endDate->secondsSince1970)}) {
    KW_RETURN_IF_ERROR(bound);
  }
  return insert.run();
}

Result<std::vector<EKEvent>> EKEventStore::events() const {
  KW_ASSIGN_OR_RETURN(auto database, openDatabase());
  KW_ASSIGN_OR_RETURN(
      auto statement,
      database.prepare(
          "SELECT title, notes, location, start_date, end_date FROM Event ORDER BY rowid"));
  std::vector<EKEvent> events;
  // Stops at the first step that is not a row, so an empty table gives an empty vector, while a
  // step error discards the events read so far.
  while (true) {
    KW_ASSIGN_OR_RETURN(const SQLiteStatement::Step step, statement.step());
    if (step != SQLiteStatement::Step::Row) break;
    EKEvent event;
    event.title = statement.columnText(0);
    event.notes = statement.columnText(1);
    event.location = statement.columnText(2);
    event.startDate = Date{statement.columnDouble(3)};
    event.endDate = Date{statement.columnDouble(4)};
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace kw
