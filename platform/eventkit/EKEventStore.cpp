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

Result<SQLiteDatabase> openDatabase() {
  Status folder = FileManager::createDirectory("/var/mobile/Library/Calendar", true);
  if (!folder.ok()) return folder.error();
  auto host = DeviceRoot::hostPath(EKEventStore::kDatabasePath);
  if (!host.ok()) return host.error();
  auto database = SQLiteDatabase::open(host.value());
  if (!database.ok()) return database.error();
  Status made = database.value().execute(kSchema);
  if (!made.ok()) return made.error();
  return std::move(database.value());
}

}  // namespace

std::shared_ptr<EKEvent> EKEvent::eventWithEventStore(const std::shared_ptr<EKEventStore>&) {
  return std::make_shared<EKEvent>();
}

bool EKEventStore::accessGranted() {
  return DeviceProfile::current().calendarAccessGranted;
}

void EKEventStore::requestAccessToEntityType(EKEntityType, AccessCompletion completion) {
  const bool granted = accessGranted();
  RunLoop::main().perform([granted, completion = std::move(completion)] {
    if (!completion) return;
    if (granted) {
      completion(true, std::nullopt);
    } else {
      completion(false, eventError(1, "The user denied access to the calendar."));
    }
  });
}

Status EKEventStore::saveEvent(const EKEvent& event) {
  if (!accessGranted()) return eventError(1, "The user denied access to the calendar.");
  if (!event.startDate || !event.endDate)
    return eventError(2, "The event has no start date or no end date.");
  if (event.endDate->secondsSince1970 < event.startDate->secondsSince1970)
    return eventError(4, "The event ends before it starts.");
  auto database = openDatabase();
  if (!database.ok()) return database.error();
  auto statement = database.value().prepare(
      "INSERT INTO Event (title, notes, location, start_date, end_date) VALUES (?, ?, ?, ?, ?)");
  if (!statement.ok()) return statement.error();
  auto& insert = statement.value();
  for (Status bound :
       {insert.bind(1, event.title), insert.bind(2, event.notes), insert.bind(3, event.location),
        insert.bind(4, event.startDate->secondsSince1970),
        insert.bind(5, event.endDate->secondsSince1970)}) {
    if (!bound.ok()) return bound;
  }
  return insert.run();
}

Result<std::vector<EKEvent>> EKEventStore::events() const {
  auto database = openDatabase();
  if (!database.ok()) return database.error();
  auto statement = database.value().prepare(
      "SELECT title, notes, location, start_date, end_date FROM Event ORDER BY rowid");
  if (!statement.ok()) return statement.error();
  std::vector<EKEvent> events;
  while (true) {
    auto step = statement.value().step();
    if (!step.ok()) return step.error();
    if (step.value() != SQLiteStatement::Step::Row) break;
    EKEvent event;
    event.title = statement.value().columnText(0);
    event.notes = statement.value().columnText(1);
    event.location = statement.value().columnText(2);
    event.startDate = Date{statement.value().columnDouble(3)};
    event.endDate = Date{statement.value().columnDouble(4)};
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace kw
