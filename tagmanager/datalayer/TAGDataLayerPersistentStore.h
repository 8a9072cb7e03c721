// The data layer's persistence contract: the flattened entries it hands to a store
// (TAGKeyValue), the rows a store reads and writes (TAGKeyAndSerialized), the store and
// callback protocols, and the store that keeps nothing.
//
// TAGKeyValue and TAGKeyAndSerialized are plain values, safe to copy between threads. A store
// may finish any operation later on another thread and must be callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// One flattened entry: a dotted key ("user.id") and its value (a list is held whole).
class TAGKeyValue {
 public:
  TAGKeyValue(std::string key, kw::Value value) : key_(std::move(key)), value_(std::move(value)) {}

  const std::string& key() const { return key_; }
  const kw::Value& value() const { return value_; }

  // 31 × hash(key) + 7 × hash(value), wrapping. Equal entries hash equally; the value's hash
  // follows its description, which equal values share.
  uint64_t hash() const;
  // "TAGKeyValue(<key>, <value>)".
  std::string description() const;

  friend bool operator==(const TAGKeyValue& a, const TAGKeyValue& b) {
    return a.key_ == b.key_ && a.value_ == b.value_;
  }

 private:
  std::string key_;
  kw::Value value_;
};

// One stored row: the key and the archived value.
class TAGKeyAndSerialized {
 public:
  TAGKeyAndSerialized(std::string key, kw::Data serialized)
      : key_(std::move(key)), serialized_(std::move(serialized)) {}

  const std::string& key() const { return key_; }
  const kw::Data& serialized() const { return serialized_; }
  // "KeyAndSerialized: key = <key> serialized hash = <hash of the bytes>".
  std::string description() const;

 private:
  std::string key_;
  kw::Data serialized_;
};

// Receives the saved entries of a store, once.
class TAGDataLayerPersistentStoreCallback {
 public:
  virtual ~TAGDataLayerPersistentStoreCallback() = default;
  // The live entries in stored order (the newest entry of a key last).
  virtual void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) = 0;
};

// Keeps data-layer entries across runs until their lifetime ends.
class TAGDataLayerPersistentStore {
 public:
  virtual ~TAGDataLayerPersistentStore() = default;
  // Keeps `keyValues` for `lifetimeInMillis` from now.
  virtual void saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                             uint64_t lifetimeInMillis) = 0;
  // Calls `callback->onKeyValuesLoaded()` exactly once with every live entry, perhaps later
  // and on another thread.
  virtual void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) = 0;
  // Forgets the entry `prefix` and every entry below it ("prefix." followed by anything).
  virtual void clearKeysWithPrefix(const std::string& prefix) = 0;
};

// A store that keeps nothing: loads answer at once, on the calling thread, with no entries.
class TAGNoopDataLayerPersistentStore final : public TAGDataLayerPersistentStore {
 public:
  void saveKeyValues(const std::vector<TAGKeyValue>&, uint64_t) override {}
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) override {
    callback->onKeyValuesLoaded({});
  }
  void clearKeysWithPrefix(const std::string&) override {}
};

template <>
struct std::hash<TAGKeyValue> {
  size_t operator()(const TAGKeyValue& keyValue) const {
    return static_cast<size_t>(keyValue.hash());
  }
};
