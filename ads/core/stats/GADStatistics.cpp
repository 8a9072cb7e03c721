/*
 * Keeps named counters, flags, lists and timings, and persists them to user defaults under a key
 * built from an identifier. GADStatisticsCore is the store: a mutex-guarded dictionary that loads
 * its saved record when an identifier is set. It saves on app termination and on destruction,
 * leaving out transient keys. GADStatistics is a front over an optional store and timing manager.
 * GADSlotStatistics creates both, forwards its identifier to them, and records adapter durations
 * and exit codes as lists it joins with commas.
 */
#include "ads/core/stats/GADStatistics.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/device/UserDefaults.h"
#include "platform/foundation/Mutex.h"
#include "platform/uikit/UIApplication.h"

namespace {

constexpr const char* kAdapterTiming = "adapter";
constexpr const char* kAdapterExit = "adapter_exit";
constexpr const char* kAdapterDuration = "adapter_duration";

// The integer a stored number stands for; nullopt when it is none or lies outside the 64-bit
// range (a damaged record may hold 1e300).
std::optional<int64_t> storedInteger(const kw::Value& value) {
  // Booleans count as 1 or 0, and reals are truncated toward zero (2.9 gives 2, -2.9 gives -2).
  // Texts and other kinds give nullopt.
  if (const int64_t* integer = value.asInteger()) return *integer;
  if (const bool* flag = value.asBoolean()) return *flag ? 1 : 0;
  if (value.isReal()) {
    const double real = value.doubleValue();
    // 2^63 is the first double past the range.
    if (!std::isfinite(real) || real >= 9223372036854775808.0 || real < -9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(real);
  }
  return std::nullopt;
}

}  // namespace

// ---- the store ----

GADStatisticsCore::GADStatisticsCore() = default;

GADStatisticsCore::~GADStatisticsCore() {
  kw::ObserverToken observer;
  {
    kw::MutexLock lock(lock_);
    // The token is taken under the lock and removed outside it. The termination block captures
    // this, so it must be gone before the store is.
    observer = std::exchange(terminateObserver_, {});
  }
  if (observer) kw::NotificationCenter::defaultCenter().removeObserver(observer);
  savePersistentStatistics();
}

std::optional<std::string> GADStatisticsCore::identifier() const {
  kw::MutexLock lock(lock_);
  return identifier_;
}

std::optional<std::string> GADStatisticsCore::userDefaultsKey() const {
  kw::MutexLock lock(lock_);
  return userDefaultsKey_;
}

std::optional<std::string> GADStatisticsCore::keyLocked() {
  // The key is a fixed prefix followed by the identifier, kept as is once derived. Without an
  // identifier there is no key, so nothing loads or saves.
  if (!userDefaultsKey_ && identifier_) userDefaultsKey_ = "dadoza_stats_" + *identifier_;
  return userDefaultsKey_;
}

void GADStatisticsCore::setIdentifier(const std::string& identifier) {
  kw::ObserverToken previous;
  {
    kw::MutexLock lock(lock_);
    // The same identifier again neither reloads nor registers again.
    if (identifier_ == identifier) return;
    previous = std::exchange(terminateObserver_, {});
    identifier_ = identifier;
  }
  kw::NotificationCenter& center = kw::NotificationCenter::defaultCenter();
  if (previous) center.removeObserver(previous);
  // Saved values are merged over the current ones; keys missing from the record keep their values.
  loadPersistentStatistics();
  kw::ObserverToken observer =
      center.addObserver(kw::UIApplicationWillTerminateNotification, nullptr,
                         [this](const kw::Notification&) { savePersistentStatistics(); });
  kw::MutexLock lock(lock_);
  terminateObserver_ = observer;
}

void GADStatisticsCore::setObjectMatching(const kw::Value& value, const std::string& key,
                                          bool matches) {
  // Each typed setter stores only a value of its own kind; any other value is ignored and the old
  // one stays.
  if (!matches) return;
  kw::MutexLock lock(lock_);
  statistics_.insert_or_assign(key, value);
}

void GADStatisticsCore::setString(const kw::Value& value, const std::string& key) {
  setObjectMatching(value, key, value.isString());
}

void GADStatisticsCore::setNumber(const kw::Value& value, const std::string& key) {
  setObjectMatching(value, key, value.isNumber());
}

void GADStatisticsCore::setDate(const kw::Value& value, const std::string& key) {
  setObjectMatching(value, key, value.type() == kw::Value::Type::Date);
}

void GADStatisticsCore::setArray(const kw::Value& value, const std::string& key) {
  setObjectMatching(value, key, value.isArray());
}

void GADStatisticsCore::setDictionary(const kw::Value& value, const std::string& key) {
  setObjectMatching(value, key, value.isDictionary());
}

std::optional<kw::Value> GADStatisticsCore::objectForKey(const std::string& key) const {
  kw::MutexLock lock(lock_);
  auto it = statistics_.find(key);
  if (it == statistics_.end()) return std::nullopt;
  return it->second;
}

int64_t GADStatisticsCore::addValue(int64_t value, const std::string& key) {
  kw::MutexLock lock(lock_);
  int64_t current = 0;
  if (auto it = statistics_.find(key); it != statistics_.end()) {
    // A stored non-number or out-of-range value counts as 0, so the addend replaces it. A current
    // INT64_MAX plus 1 stays INT64_MAX. The new total is returned.
    current = storedInteger(it->second).value_or(0);
  }
  int64_t sum = 0;
  if (__builtin_add_overflow(current, value, &sum)) {
    sum = value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  statistics_.insert_or_assign(key, kw::Value(sum));
  return sum;
}

void GADStatisticsCore::appendValue(const kw::Value& value, const std::string& key) {
  // Null is dropped, and so is any value whose key already holds something other than a list.
  if (value.isNull()) return;
  kw::MutexLock lock(lock_);
  auto it = statistics_.find(key);
  if (it == statistics_.end()) {
    statistics_.insert_or_assign(key, kw::Value(kw::Array{value}));
  } else if (kw::Array* list = it->second.asArray()) {
    list->push_back(value);
  }
}

void GADStatisticsCore::removeObjectForKey(const std::string& key) {
  kw::MutexLock lock(lock_);
  statistics_.erase(key);
}

void GADStatisticsCore::removeAllObjects() {
  kw::MutexLock lock(lock_);
  statistics_.clear();
}

void GADStatisticsCore::setTransientStats(std::vector<std::string> keys) {
  kw::MutexLock lock(lock_);
  transientStats_ = std::move(keys);
}

void GADStatisticsCore::loadPersistentStatistics() {
  kw::MutexLock lock(lock_);
  const std::optional<std::string> key = keyLocked();
  if (!key) return;
  // A record of another shape (a damaged file) loads as empty.
  const std::optional<kw::Dictionary> stored = kw::UserDefaults::standard().dictionaryForKey(*key);
  if (!stored) return;
  for (const auto& [name, value] : *stored) statistics_.insert_or_assign(name, value);
  // Transient keys are removed after the merge, so they never come back from a saved record.
  for (const auto& transient : transientStats_) statistics_.erase(transient);
}

void GADStatisticsCore::savePersistentStatistics() {
  kw::Dictionary persisted;
  std::optional<std::string> key;
  {
    kw::MutexLock lock(lock_);
    key = keyLocked();
    if (!key) return;
    // Copied under the lock; the user defaults write and synchronize run outside it.
    persisted = statistics_;
    for (const auto& transient : transientStats_) persisted.erase(transient);
  }
  kw::UserDefaults& defaults = kw::UserDefaults::standard();
  defaults.setObject(kw::Value(std::move(persisted)), *key);
  defaults.synchronize();
}

// ---- the general front ----

void GADStatistics::startTimingNamed(const std::string& name, bool withExplicitEnd) {
  if (!timingMgr_) return;
  // Starting again replaces any earlier timing of the same name.
  timingMgr_->removeTimingForCategory(name);
  std::shared_ptr<GADTiming> timing = timingMgr_->addTimingWithCategory(name);
  timing->setExplicitEnd(withExplicitEnd);
  timing->start();
}

void GADStatistics::endTimingNamed(const std::string& name) {
  if (std::shared_ptr<GADTiming> timing = timingNamed(name)) timing->end();
}

std::shared_ptr<GADTiming> GADStatistics::timingNamed(const std::string& name) const {
  return timingMgr_ ? timingMgr_->timingForCategory(name) : nullptr;
}

void GADStatistics::removeTimingNamed(const std::string& name) {
  if (timingMgr_) timingMgr_->removeTimingForCategory(name);
}

void GADStatistics::incrementParameterCount(const std::string& name) {
  if (statistics_) statistics_->addValue(1, name);
}

void GADStatistics::resetParameterCount(const std::string& name) {
  if (statistics_) statistics_->setNumber(kw::Value(int64_t{0}), name);
}

uint64_t GADStatistics::valueForParameter(const std::string& name) const {
  if (!statistics_) return 0;
  const std::optional<kw::Value> value = statistics_->numberForKey(name);
  if (!value) return 0;
  const std::optional<int64_t> integer = storedInteger(*value);
  // An absent, non-number or negative value reads as 0.
  return integer && *integer > 0 ? static_cast<uint64_t>(*integer) : 0;
}

void GADStatistics::setFlagWithParameterName(const std::string& name) {
  if (statistics_) statistics_->setNumber(kw::Value(int64_t{1}), name);
}

void GADStatistics::resetFlagWithParameterName(const std::string& name) {
  // A reset flag is removed, so it reads 0 here, just as one never set.
  if (statistics_) statistics_->removeObjectForKey(name);
}

// ---- a slot's adapters ----

GADSlotStatistics::GADSlotStatistics() {
  statistics_ = std::make_unique<GADStatisticsCore>();
  timingMgr_ = std::make_unique<GADTimingManager>();
}

std::optional<std::string> GADSlotStatistics::identifier() const {
  kw::MutexLock lock(mutex_);
  return identifier_;
}

void GADSlotStatistics::setIdentifier(const std::string& identifier) {
  {
    kw::MutexLock lock(mutex_);
    if (identifier_ == identifier) return;
    identifier_ = identifier;
  }
  // Forwarded outside the mutex; the store then loads its saved record.
  statistics_->setIdentifier(identifier);
  timingMgr_->setIdentifier(identifier);
}

void GADSlotStatistics::startTimingAdapter() {
  startTimingNamed(kAdapterTiming, true);
}

void GADSlotStatistics::endTimingAdapterWithExitCode(int64_t exitCode) {
  endTimingNamed(kAdapterTiming);
  const std::shared_ptr<GADTiming> timing = timingNamed(kAdapterTiming);
  // Each call appends one duration, or "0" without a timing, and one exit code, pairing them by
  // position.
  statistics_->appendValue(kw::Value(timing ? timing->elapsedMillisecondsString() : "0"),
                           kAdapterDuration);
  statistics_->appendValue(kw::Value(std::to_string(exitCode)), kAdapterExit);
}

void GADSlotStatistics::resetTimingAdapters() {
  statistics_->removeObjectForKey(kAdapterExit);
  statistics_->removeObjectForKey(kAdapterDuration);
}

std::optional<std::string> GADSlotStatistics::joined(const std::string& key) const {
  const std::optional<kw::Value> stored = statistics_->arrayForKey(key);
  const kw::Array* list = stored ? stored->asArray() : nullptr;
  // An absent key or non-list gives nullopt, and a list with no texts gives an empty string.
  // ["12","5"] gives "12,5".
  if (!list) return std::nullopt;
  std::string text;
  bool first = true;
  for (const kw::Value& element : *list) {
    // Only texts reach a ping; anything else in a damaged record is left out.
    const std::string* item = element.asString();
    if (!item) continue;
    if (!first) text += ",";
    text += *item;
    first = false;
  }
  return text;
}

std::optional<std::string> GADSlotStatistics::adapterExitCodesParameter() const {
  return joined(kAdapterExit);
}

std::optional<std::string> GADSlotStatistics::adapterDurationsParameter() const {
  return joined(kAdapterDuration);
}
