/*
 * Gives the persistence value types their hash and log text. A TAGKeyValue hashes its key and its
 * value's description, combined as 31 × key hash + 7 × value hash with unsigned wrap. A
 * TAGKeyAndSerialized prints its key with a hash of its archived bytes.
 */
#include "tagmanager/datalayer/TAGDataLayerPersistentStore.h"

#include <functional>
#include <string_view>

uint64_t TAGKeyValue::hash() const {
  const uint64_t keyHash = std::hash<std::string>{}(key_);
  const uint64_t valueHash = std::hash<std::string>{}(value_.description());
  return 31 * keyHash + 7 * valueHash;  // unsigned: wraps by definition
}

std::string TAGKeyValue::description() const {
  return "TAGKeyValue(" + key_ + ", " + value_.description() + ")";
}

std::string TAGKeyAndSerialized::description() const {
  const std::string_view bytes(reinterpret_cast<const char*>(serialized_.data()),
                               serialized_.size());
  return "KeyAndSerialized: key = " + key_ +
         " serialized hash = " + std::to_string(std::hash<std::string_view>{}(bytes));
}
