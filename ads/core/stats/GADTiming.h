// Timings of the ads library, on the installed Clock's monotonic time (so a ManualClock drives
// them in tests):
// - GADTiming measures one named interval and carries a little user data; it converts to a
//   dictionary and back.
// - GADTimingManager keeps timings by name for one identifier and persists them in the
//   application's user defaults under "dadoza_timing_<identifier>".
// - GADAbsoluteTime gives the milliseconds since its first use in the process.
//
// Thread-safe: a timing may be started and read from different threads; a manager guards its
// table with its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

class GADTiming {
 public:
  // The monotonic clock in seconds.
  static double counter();

  // A timing named `category`; without one, "GADTiming (<address>)".
  explicit GADTiming(std::optional<std::string> category = std::nullopt);
  // A timing from its dictionary form: "category", "start", "end" (numbers of seconds) and
  // "userData". Missing or unusable numbers read as 0; without "userData" no values can be
  // attached.
  explicit GADTiming(const kw::Dictionary& dictionaryRepresentation);

  const std::string& category() const { return category_; }
  bool explicitEnd() const;
  // With an explicit end, a running timing reads 0 elapsed until it is ended.
  void setExplicitEnd(bool explicitEnd);
  double startTimestamp() const;
  double endTimestamp() const;

  // start := now, end := 0.
  void start();
  // end := now when the timing has started; otherwise nothing.
  void end();
  // Both timestamps 0 (idle).
  void reset();
  // The whole milliseconds between start and end; a running timing without explicit end
  // measures up to now (nothing is stored). An interval that is negative or not finite (a
  // start restored from another boot) reads 0.
  uint64_t elapsedMilliseconds() const;
  std::string elapsedMillisecondsString() const;
  // Started and not ended.
  bool isActive() const;

  // User data: ignored when the timing has none (restored without "userData").
  void setValue(const kw::Value& value, const std::string& key);
  std::optional<kw::Value> valueForKey(const std::string& key) const;
  void removeValueForKey(const std::string& key);
  kw::Dictionary keysAndValues() const;

  // {"category", "start", "end"} and "userData" when it is not empty.
  kw::Dictionary dictionaryRepresentation() const;
  std::string description() const;
  // A new timing made from the dictionary form.
  std::shared_ptr<GADTiming> copy() const;

 private:
  std::string category_;
  mutable kw::Mutex userDataMutex_;  // taken before timeMutex_ when both are needed
  std::optional<kw::Dictionary> userData_ KW_GUARDED_BY(userDataMutex_);
  mutable kw::Mutex timeMutex_ KW_ACQUIRED_AFTER(userDataMutex_);
  double start_ KW_GUARDED_BY(timeMutex_) = 0;
  double end_ KW_GUARDED_BY(timeMutex_) = 0;
  bool explicitEnd_ KW_GUARDED_BY(timeMutex_) = false;
};

class GADTimingManager {
 public:
  GADTimingManager();
  // Stops observing and saves.
  ~GADTimingManager();
  GADTimingManager(const GADTimingManager&) = delete;
  GADTimingManager& operator=(const GADTimingManager&) = delete;

  std::optional<std::string> identifier() const;
  // Keeps the identifier, loads the timings persisted for it, and saves them when the
  // application is about to terminate. The key is made for the first identifier and kept.
  void setIdentifier(const std::string& identifier);
  // The user-defaults key, once made.
  std::optional<std::string> userDefaultsKey() const;

  void loadPersistentTimings();
  // Stores every timing under the key and flushes the user defaults.
  void savePersistentTimings();
  void synchronize() { savePersistentTimings(); }

  // Adds (replacing one of the same category); nullptr is ignored.
  void addTiming(const std::shared_ptr<GADTiming>& timing);
  std::shared_ptr<GADTiming> addTimingWithCategory(const std::string& category);
  std::shared_ptr<GADTiming> timingForCategory(const std::string& category) const;
  void removeTiming(const std::shared_ptr<GADTiming>& timing);
  void removeTimingForCategory(const std::string& category);
  void removeTimingsForCategories(const std::vector<std::string>& categories);
  void removeAllTimings();
  std::vector<std::shared_ptr<GADTiming>> timings() const;
  std::vector<std::string> categories() const;

 private:
  // The key, made once while an identifier is set. Called with mutex_ held.
  std::optional<std::string> keyLocked() KW_REQUIRES(mutex_);

  mutable kw::Mutex mutex_;
  std::optional<std::string> identifier_ KW_GUARDED_BY(mutex_);
  std::optional<std::string> userDefaultsKey_ KW_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<GADTiming>> timings_ KW_GUARDED_BY(mutex_);
  kw::ObserverToken terminateObserver_;
};

class GADAbsoluteTime {
 public:
  // Milliseconds since the first call in the process (which answers 0); never decreases.
  static uint64_t absoluteTimeInMilliseconds();
};
