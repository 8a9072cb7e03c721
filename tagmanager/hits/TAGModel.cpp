/*
 * Builds the hit store's two model descriptions as nested dictionaries and turns them into SQLite
 * statements, a version check and an in-place migration. The helpers assemble attribute and entity
 * dictionaries. schemaWithDescription reads them back to emit CREATE TABLE and CREATE INDEX text.
 * storeVersion compares the live table's columns with each description's attribute names.
 * migrateToCurrentVersion classifies the store inside a transaction, adds the missing optional
 * columns to an earlier-version table, then replays the full current schema, whose IF NOT EXISTS
 * clauses make it harmless on a table that already exists.
 */
#include "tagmanager/hits/TAGModel.h"

#include <algorithm>

namespace {

constexpr const char* kEntity = "TAGHit";
// The row id column every table has besides the attributes.
constexpr const char* kRowColumn = "hitId";

// The type goes in as its integer code so that columnType can switch on integerValue().
kw::Value attribute(const char* name, TAGAttributeType type, bool indexed, bool optional) {
  return kw::dict({{"name", name},
                   {"attributeType", static_cast<int64_t>(type)},
                   {"indexed", indexed},
                   {"optional", optional}});
}

// Wraps the attributes in a single entity named TAGHit, so the two descriptions differ only in
// their properties array.
kw::Dictionary modelWith(kw::Array properties) {
  kw::Dictionary entity = kw::dict(
      {{"name", kEntity}, {"managedObjectClassName", kEntity}, {"properties", properties}});
  return kw::dict({{"entities", kw::Array{kw::Value(entity)}}});
}

// Order matters: previousModelDescription drops the last entry, so lastDispatchTime must stay
// last. retryCount is the only attribute that is not indexed.
kw::Array currentAttributes() {
  return {
      attribute("dispatchURL", kTAGAttributeString, true, false),
      attribute("timestamp", kTAGAttributeDate, true, false),
      attribute("dispatchTime", kTAGAttributeDate, true, true),
      attribute("retryCount", kTAGAttributeInteger16, false, true),
      attribute("lastDispatchTime", kTAGAttributeDate, true, true),
  };
}

// String maps to TEXT and Date to REAL. Every other code, Integer16 included, falls through to
// INTEGER.
const char* columnType(int64_t attributeType) {
  switch (attributeType) {
    case kTAGAttributeString:
      return "TEXT";
    case kTAGAttributeDate:
      return "REAL";  // seconds since 1970
    default:
      return "INTEGER";
  }
}

// Yields for example "dispatchURL TEXT NOT NULL" or "dispatchTime REAL", because only non-optional
// attributes get NOT NULL. Both table creation and ALTER TABLE ADD COLUMN use it.
std::string columnDefinition(const kw::Value& property) {
  std::string text = property["name"].stringValue();
  text += " ";
  text += columnType(property["attributeType"].integerValue());
  if (!property["optional"].boolValue()) text += " NOT NULL";
  return text;
}

// For timestamp on TAGHit this gives "CREATE INDEX IF NOT EXISTS TAGHit_timestamp_index ON TAGHit
// (timestamp)". IF NOT EXISTS lets migration run it again on a table that already has the index.
std::string indexStatement(const std::string& entity, const kw::Value& property) {
  const std::string name = property["name"].stringValue();
  return "CREATE INDEX IF NOT EXISTS " + entity + "_" + name + "_index ON " + entity + " (" + name +
         ")";
}

kw::Value firstEntity(const kw::Dictionary& model) {
  return kw::Value(model)["entities"][0];
}

}  // namespace

kw::Dictionary TAGModel::modelDescription() {
  return modelWith(currentAttributes());
}

kw::Dictionary TAGModel::previousModelDescription() {
  kw::Array attributes = currentAttributes();
  attributes.pop_back();  // no lastDispatchTime
  return modelWith(std::move(attributes));
}

std::vector<std::string> TAGModel::schemaWithDescription(const kw::Dictionary& model) {
  std::vector<std::string> statements;
  const kw::Value description(model);
  // A model without an entities array yields no statements.
  const kw::Array* entities = description["entities"].asArray();
  if (!entities) return statements;
  for (const kw::Value& entity : *entities) {
    const std::string name = entity["name"].stringValue();
    // The hitId row column comes first as an autoincrementing primary key; it is not an attribute,
    // which is why storeVersion leaves it out.
    std::string create = "CREATE TABLE IF NOT EXISTS " + name + " (" + kRowColumn +
                         " INTEGER PRIMARY KEY AUTOINCREMENT";
    std::vector<std::string> indexes;
    if (const kw::Array* properties = entity["properties"].asArray()) {
      for (const kw::Value& property : *properties) {
        create += ", " + columnDefinition(property);
        if (property["indexed"].boolValue()) indexes.push_back(indexStatement(name, property));
      }
    }
    create += ")";
    statements.push_back(create);
    // Each table's index statements follow its CREATE TABLE, so the table exists when they run.
    statements.insert(statements.end(), indexes.begin(), indexes.end());
  }
  return statements;
}

std::vector<std::string> TAGModel::attributeNames(const kw::Dictionary& model) {
  std::vector<std::string> names;
  const kw::Value entity = firstEntity(model);
  if (const kw::Array* properties = entity["properties"].asArray()) {
    for (const kw::Value& property : *properties) names.push_back(property["name"].stringValue());
  }
  return names;
}

kw::Result<TAGModel::StoreVersion> TAGModel::storeVersion(kw::SQLiteDatabase& database) {
  kw::Result<bool> hasTable = database.hasTable(kEntity);
  KW_RETURN_IF_ERROR(hasTable);
  // A missing table means Empty; any SQLite error is returned as it came.
  if (!hasTable.value()) return StoreVersion::Empty;
  kw::Result<kw::SQLiteStatement> info =
      database.prepare(std::string("PRAGMA table_info(") + kEntity + ")");
  KW_RETURN_IF_ERROR(info);
  std::vector<std::string> columns;
  for (;;) {
    kw::Result<kw::SQLiteStatement::Step> step = info.value().step();
    KW_RETURN_IF_ERROR(step);
    if (step.value() == kw::SQLiteStatement::Step::Done) break;
    std::string column = info.value().columnText(1);
    if (column != kRowColumn) columns.push_back(std::move(column));
  }
  // Both sides are sorted, so only the set of names counts, not their order in the file. Example:
  // columns dispatchURL, timestamp, dispatchTime and retryCount fail the Current test but match
  // the previous description, giving Previous.
  std::sort(columns.begin(), columns.end());
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  if (columns == sorted(attributeNames(modelDescription()))) return StoreVersion::Current;
  if (columns == sorted(attributeNames(previousModelDescription()))) return StoreVersion::Previous;
  return StoreVersion::Unknown;
}

kw::Status TAGModel::migrateToCurrentVersion(kw::SQLiteDatabase& database) {
  // The classification and every statement after it run inside this transaction, which is
  // committed only at the end.
  kw::Result<kw::SQLiteTransaction> transaction = kw::SQLiteTransaction::begin(database);
  KW_RETURN_IF_ERROR(transaction);
  kw::Result<StoreVersion> version = storeVersion(database);
  KW_RETURN_IF_ERROR(version);
  const kw::Dictionary current = modelDescription();
  // Current returns success with nothing executed. Unknown returns the incompatible-store error
  // before any statement runs.
  switch (version.value()) {
    case StoreVersion::Current:
      return kw::Status();
    case StoreVersion::Unknown:
      return kw::Error::make(kTAGDataProviderErrorDomain, kTAGIncompatibleStoreError,
                             "The hit store's table matches no model version");
    case StoreVersion::Empty:
      break;
    case StoreVersion::Previous: {
      // Every attribute the earlier version lacks is optional, so its rows stay valid with
      // the new columns unset.
      const std::vector<std::string> old = attributeNames(previousModelDescription());
      const kw::Value entity = firstEntity(current);
      const kw::Array* properties = entity["properties"].asArray();
      for (const kw::Value& property : properties ? *properties : kw::Array()) {
        const std::string name = property["name"].stringValue();
        // Skips attributes the earlier table already has. With the present descriptions only
        // "lastDispatchTime REAL" is added.
        if (std::find(old.begin(), old.end(), name) != old.end()) continue;
        KW_RETURN_IF_ERROR(database.execute(std::string("ALTER TABLE ") + kEntity + " ADD COLUMN " +
                                            columnDefinition(property)));
      }
      break;
    }
  }
  // Creates the table of an empty store, and the indexes either way.
  for (const std::string& statement : schemaWithDescription(current)) {
    KW_RETURN_IF_ERROR(database.execute(statement));
  }
  // The commit's status is the result; every earlier failure returns before this point.
  return transaction.value().commit();
}
