// TAGModel: the hit store's schema, kept as data. Two model descriptions (the current one and
// the earlier one, which lacks `lastDispatchTime`) are nested dictionaries in the platform's
// managed-object model shape: "entities", each with "name", "managedObjectClassName" and
// "properties", each attribute with "name", "attributeType" (the platform's numeric code),
// "indexed" and "optional". Both SQLite schemas are generated from them, a store file is
// recognised as one version or the other by its columns, and a store of the earlier version
// is migrated in place, in one transaction.
//
// Pure functions over a database the caller owns; the caller keeps it on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/sqlite/SQLiteDatabase.h"

inline constexpr const char* kTAGDataProviderErrorDomain = "TAGDataProviderErrorDomain";
// A store whose table matches neither model version.
inline constexpr int64_t kTAGIncompatibleStoreError = 1;

// The platform's attribute type codes.
enum TAGAttributeType : int64_t {
  kTAGAttributeInteger16 = 100,
  kTAGAttributeString = 700,
  kTAGAttributeDate = 900,
};

class TAGModel {
 public:
  TAGModel() = delete;

  enum class StoreVersion { Empty, Previous, Current, Unknown };

  static kw::Dictionary modelDescription();
  static kw::Dictionary previousModelDescription();

  // The statements that create every entity's table and its indexes.
  static std::vector<std::string> schemaWithDescription(const kw::Dictionary& model);
  // The attribute names of the model's first entity, in order.
  static std::vector<std::string> attributeNames(const kw::Dictionary& model);

  // Which version the store's table follows (Empty when it has none).
  static kw::Result<StoreVersion> storeVersion(kw::SQLiteDatabase& database);
  // Makes the store current: creates the table in an empty store, migrates the earlier
  // version (new optional columns and indexes) in place; all in one transaction. A store of
  // neither version fails with kTAGIncompatibleStoreError and is left as it was.
  static kw::Status migrateToCurrentVersion(kw::SQLiteDatabase& database);
};
