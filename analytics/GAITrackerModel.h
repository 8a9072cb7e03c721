// GAITrackerModel: the parameters of one tracker, from which every hit's dictionary is
// built. buildDictionary() adds what the model computes at that moment (language, screen,
// client identifier, data source, screen-view counter, cache buster, advertising identifier
// and its change counter). Values are texts or the null marker (a null Value: kept, never
// sent).
//
// Not thread-safe: a model is changed under its tracker's lock, and hits are built on copies.
// The class-wide state (defaults, counters, the advertising-identifier access) is set up once
// on first use and is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class GAIDataStore;
class TAGAdIdAccessing;

class GAITrackerModel {
 public:
  using Text = std::optional<std::string>;

  // Without a store the model makes one of its own (with a warning).
  explicit GAITrackerModel(std::shared_ptr<GAIDataStore> dataStore = nullptr);

  // Own parameter (null marker included), else the computed value, else none.
  std::optional<kw::Value> objectForKeyedSubscript(const Text& key);
  std::optional<kw::Value> valueForKey(const Text& key) { return objectForKeyedSubscript(key); }
  // No value stores the null marker; no key changes nothing.
  void setObjectForKeyedSubscript(const std::optional<kw::Value>& value, const Text& key);
  void setValueForKey(const std::optional<kw::Value>& value, const Text& key) {
    setObjectForKeyedSubscript(value, key);
  }

  // A copy on the same store with the same parameters and flag.
  std::shared_ptr<GAITrackerModel> copy() const;
  // A copy with every entry of `hit` laid over it (the hit wins).
  std::shared_ptr<GAITrackerModel> copyWithOverride(const kw::Dictionary& hit) const;

  // The final hit: required keys (own or computed), own parameters, forced parameters, the
  // store's client identifier for an empty "&cid", and a fresh cache buster "&z".
  kw::Dictionary buildDictionary();
  // Advances the process-wide screen-view counter ("&a"), wrapping from 2^31-1 to 1.
  void willSendScreenView();

  bool allowIDFACollection() const { return allowIDFACollection_; }
  void setAllowIDFACollection(bool allow) { allowIDFACollection_ = allow; }
  const kw::Dictionary& parameters() const { return parameters_; }
  const std::shared_ptr<GAIDataStore>& dataStore() const { return dataStore_; }

  static const kw::Dictionary& defaultParameters();
  static const kw::Dictionary& forcedParameters();
  static const std::vector<std::string>& requiredParameters();
  static const std::map<std::string, std::string, std::less<>>& methodsForKeys();

  // Computing operations, each also reached by its name through methodsForKeys().
  std::optional<kw::Value> language();
  std::optional<kw::Value> screenResolution();
  std::optional<kw::Value> dataSource();
  std::optional<kw::Value> clientId();
  std::optional<kw::Value> rodudId();
  std::optional<kw::Value> cacheBuster();
  std::optional<kw::Value> crc();
  std::optional<kw::Value> idfa();
  std::optional<kw::Value> adTargetingEnabled();
  // Invokes the computing operation called `name`; none for an unknown name.
  std::optional<kw::Value> performComputation(std::string_view name);

  // The current value of the screen-view counter (tests).
  static uint32_t screenViewCounter();
  // Sets the screen-view counter (tests of its wrap-around).
  static void setScreenViewCounterForTesting(uint32_t value);

 private:
  kw::Dictionary parameters_;
  std::shared_ptr<GAIDataStore> dataStore_;
  bool allowIDFACollection_ = false;
};
