// Persistent statistics of the ads library:
// - GADStatisticsCore: a typed key/value store that persists in the application's user defaults
//   under "dadoza_stats_<identifier>". It loads when it learns its identifier and saves when
//   the application terminates and when it goes.
// - GADStatistics: the general front, with named timings, counters and flags.
// - GADSlotStatistics: a slot's record of its mediation adapters: how long each attempt took
//   ("adapter_duration") and how it ended ("adapter_exit"), read back as comma-joined texts for
//   the mediation pings.
//
// Stored records come from a file that may be damaged: a record that is not a dictionary loads
// as empty, numbers outside the 64-bit range count as absent, counts saturate, and list
// elements that are not texts are left out of the joined texts.
//
// Thread-safe: every operation of the store holds its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/stats/GADTiming.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

class GADStatisticsCore {
 public:
  GADStatisticsCore();
  // Stops observing and saves.
  ~GADStatisticsCore();
  GADStatisticsCore(const GADStatisticsCore&) = delete;
  GADStatisticsCore& operator=(const GADStatisticsCore&) = delete;

  std::optional<std::string> identifier() const;
  // Keeps the identifier, loads what is stored for it, and saves when the application is about
  // to terminate. The user-defaults key is made from the first identifier it is needed for.
  void setIdentifier(const std::string& identifier);
  std::optional<std::string> userDefaultsKey() const;

  // Typed setters: the value is stored only when it is of that kind.
  void setString(const kw::Value& value, const std::string& key);
  void setNumber(const kw::Value& value, const std::string& key);
  void setDate(const kw::Value& value, const std::string& key);
  void setArray(const kw::Value& value, const std::string& key);
  void setDictionary(const kw::Value& value, const std::string& key);
  // The stored value, of any kind; nullopt when absent.
  std::optional<kw::Value> objectForKey(const std::string& key) const;
  std::optional<kw::Value> stringForKey(const std::string& key) const { return objectForKey(key); }
  std::optional<kw::Value> numberForKey(const std::string& key) const { return objectForKey(key); }
  std::optional<kw::Value> dateForKey(const std::string& key) const { return objectForKey(key); }
  std::optional<kw::Value> arrayForKey(const std::string& key) const { return objectForKey(key); }
  std::optional<kw::Value> dictionaryForKey(const std::string& key) const {
    return objectForKey(key);
  }

  // The stored integer (0 when absent, not a number, or outside the 64-bit range) plus
  // `value`, saturated, stored and returned.
  int64_t addValue(int64_t value, const std::string& key);
  // A new list of the stored one (or none) plus `value`; another kind stored stays. A null
  // value changes nothing.
  void appendValue(const kw::Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();

  // Keys never persisted.
  void setTransientStats(std::vector<std::string> keys);

  void loadPersistentStatistics();
  // Writes the values but the transient ones under the key and flushes the user defaults.
  void savePersistentStatistics();
  void synchronize() { savePersistentStatistics(); }

 private:
  void setObjectMatching(const kw::Value& value, const std::string& key, bool matches);
  std::optional<std::string> keyLocked() KW_REQUIRES(lock_);

  mutable kw::Mutex lock_;
  kw::Dictionary statistics_ KW_GUARDED_BY(lock_);
  std::optional<std::string> identifier_ KW_GUARDED_BY(lock_);
  std::optional<std::string> userDefaultsKey_ KW_GUARDED_BY(lock_);
  std::vector<std::string> transientStats_ KW_GUARDED_BY(lock_);
  kw::ObserverToken terminateObserver_;
};

class GADStatistics {
 public:
  virtual ~GADStatistics() = default;

  // Hooks for subclasses; none answers.
  static std::optional<std::vector<std::string>> allTimingNames() { return std::nullopt; }
  static std::optional<std::vector<std::string>> allCounterNames() { return std::nullopt; }
  virtual std::optional<kw::Dictionary> parameters() const { return std::nullopt; }

  // A new timing of that name, replacing any, started.
  void startTimingNamed(const std::string& name, bool withExplicitEnd);
  void endTimingNamed(const std::string& name);
  std::shared_ptr<GADTiming> timingNamed(const std::string& name) const;
  void removeTimingNamed(const std::string& name);

  void incrementParameterCount(const std::string& name);
  void resetParameterCount(const std::string& name);
  // 0 when absent (or not a usable number).
  uint64_t valueForParameter(const std::string& name) const;
  void setFlagWithParameterName(const std::string& name);
  void resetFlagWithParameterName(const std::string& name);

  GADStatisticsCore* statistics() const { return statistics_.get(); }
  GADTimingManager* timingMgr() const { return timingMgr_.get(); }

 protected:
  std::unique_ptr<GADStatisticsCore> statistics_;
  std::unique_ptr<GADTimingManager> timingMgr_;
};

class GADSlotStatistics final : public GADStatistics {
 public:
  GADSlotStatistics();

  std::optional<std::string> identifier() const;
  // The slot's ad unit: the store and the timings take it as their identifier.
  void setIdentifier(const std::string& identifier);

  void startTimingAdapter();
  // Ends the "adapter" timing and appends its milliseconds and the exit code.
  void endTimingAdapterWithExitCode(int64_t exitCode);
  void resetTimingAdapters();
  // The exit codes and durations joined with ","; nullopt when there is no list.
  std::optional<std::string> adapterExitCodesParameter() const;
  std::optional<std::string> adapterDurationsParameter() const;

 private:
  std::optional<std::string> joined(const std::string& key) const;
  mutable kw::Mutex mutex_;
  std::optional<std::string> identifier_ KW_GUARDED_BY(mutex_);
};
