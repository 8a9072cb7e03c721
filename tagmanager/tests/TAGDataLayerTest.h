// Helpers of the data-layer suites: values written as JSON, a logger that records, a store
// that records, and a listener that runs a block per update.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Json.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/support/TAGLog.h"

namespace tagtest {

// A value written as JSON ("null" is the null object).
inline kw::Value json(std::string_view text) {
  kw::Result<kw::Value> value = kw::parseJson(text, {.allowFragments = true});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : kw::Value();
}

// "k.k.k..." with `components` components.
inline std::string dottedKey(size_t components) {
  std::string key = "k";
  for (size_t i = 1; i < components; ++i) key += ".k";
  return key;
}

// The number 1 inside `levels` maps {"k": ...}, or inside `levels` lists [...]. Built level by
// level from the inside, so any depth can be made.
inline kw::Value nestedMaps(size_t levels) {
  kw::Value value(1);
  for (size_t i = 0; i < levels; ++i) {
    kw::Dictionary outer;
    outer.emplace("k", std::move(value));
    value = kw::Value(std::move(outer));
  }
  return value;
}
inline kw::Value nestedLists(size_t levels) {
  kw::Value value(1);
  for (size_t i = 0; i < levels; ++i) {
    kw::Array outer;
    outer.push_back(std::move(value));
    value = kw::Value(std::move(outer));
  }
  return value;
}

// Frees `value` a level at a time: destroying a value nested thousands deep the ordinary way
// takes a stack frame per level.
inline void dismantle(kw::Value value) {
  std::vector<kw::Value> pending;
  pending.push_back(std::move(value));
  while (!pending.empty()) {
    kw::Value current = std::move(pending.back());
    pending.pop_back();
    if (kw::Array* list = current.asArray()) {
      for (kw::Value& item : *list) pending.push_back(std::move(item));
    } else if (kw::Dictionary* map = current.asDictionary()) {
      for (auto& entry : *map) pending.push_back(std::move(entry.second));
    }
  }
}
inline void dismantle(kw::Dictionary map) {
  dismantle(kw::Value(std::move(map)));
}

// The line that refuses the entry `key` of a push because its value nests too deep.
inline std::string nestingRefusal(const std::string& key) {
  constexpr size_t kShown = 32;
  return "W Ignoring a data layer value nested deeper than 100 levels: " +
         (key.size() > kShown ? key.substr(0, kShown) + "..." : key);
}

// A map written as JSON.
inline kw::Dictionary map(std::string_view text) {
  kw::Value value = json(text);
  EXPECT_TRUE(value.isDictionary()) << text;
  return value.isDictionary() ? *value.asDictionary() : kw::Dictionary{};
}

// Records every message with its level's initial ("I unknown lifetime: 5x"). Thread-safe.
class RecordingLogger : public TAGLogger {
 public:
  void error(const std::string& message) override { add("E " + message); }
  void warning(const std::string& message) override { add("W " + message); }
  void info(const std::string& message) override { add("I " + message); }
  void debug(const std::string& message) override { add("D " + message); }
  void verbose(const std::string& message) override { add("V " + message); }
  void setLogLevel(TAGLoggerLogLevel) override {}
  TAGLoggerLogLevel logLevel() const override { return TAGLoggerLogLevel::Verbose; }

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool contains(std::string_view line) const {
    for (const std::string& message : messages()) {
      if (message == line) return true;
    }
    return false;
  }

  // Installs a new recording logger as the tag manager's logger.
  static std::shared_ptr<RecordingLogger> install() {
    auto logger = std::make_shared<RecordingLogger>();
    TAGLog::setLogger(logger);
    return logger;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A store that records saves and clears and answers its load only when told to.
class RecordingStore : public TAGDataLayerPersistentStore {
 public:
  struct Save {
    std::vector<TAGKeyValue> keyValues;
    uint64_t lifetimeInMillis;
  };

  void saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                     uint64_t lifetimeInMillis) override {
    if (onSave) onSave();
    std::lock_guard<std::mutex> lock(mutex_);
    saves_.push_back({keyValues, lifetimeInMillis});
  }
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
  }
  void clearKeysWithPrefix(const std::string& prefix) override {
    std::lock_guard<std::mutex> lock(mutex_);
    clears_.push_back(prefix);
  }

  // Answers the pending load with `keyValues`, on the calling thread.
  void answerLoad(std::vector<TAGKeyValue> keyValues) {
    std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callback = std::move(callback_);
    }
    ASSERT_TRUE(callback);
    callback->onKeyValuesLoaded(std::move(keyValues));
  }

  std::vector<Save> saves() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return saves_;
  }
  std::vector<std::string> clears() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
  }

  // Runs at the start of each save, on the saving thread.
  std::function<void()> onSave;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback_;
  std::vector<Save> saves_;
  std::vector<std::string> clears_;
};

// A listener that hands each update to a block.
class BlockListener : public TAGDataLayerListener {
 public:
  explicit BlockListener(std::function<void(const kw::Dictionary&)> block)
      : block_(std::move(block)) {}
  void changed(const kw::Dictionary& update) override { block_(update); }

  static std::shared_ptr<BlockListener> make(std::function<void(const kw::Dictionary&)> block) {
    return std::make_shared<BlockListener>(std::move(block));
  }

 private:
  std::function<void(const kw::Dictionary&)> block_;
};

// A listener that records every update it hears. Thread-safe.
class RecordingListener : public TAGDataLayerListener {
 public:
  void changed(const kw::Dictionary& update) override {
    std::lock_guard<std::mutex> lock(mutex_);
    updates_.emplace_back(update);
  }
  std::vector<kw::Value> updates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<kw::Value> updates_;
};

}  // namespace tagtest
