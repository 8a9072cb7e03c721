/*
 * Implements named timings on the installed clock's monotonic time in seconds, a per-identifier
 * table of them persisted in user defaults, and a process-wide millisecond counter. A GADTiming
 * keeps its timestamps and its user data under two separate locks; only dictionaryRepresentation
 * takes both, and always user data first. Persistence runs through the dictionary form: saving
 * writes each timing's form, and loading rebuilds timings with the dictionary constructor, which
 * turns damaged numbers into 0. A manager loads when setIdentifier is called, saves when the
 * application is about to terminate, and saves again in its destructor.
 */
#include "ads/core/stats/GADTiming.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/device/UserDefaults.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/Clock.h"
#include "platform/uikit/UIApplication.h"

namespace {

// A stored timestamp: a finite number, else 0 (records come from a file that may be damaged).
double timestampOf(const kw::Value& value) {
  // A non-number, NaN or an infinity becomes 0, which the other methods treat as "never started"
  // or "not ended".
  if (!value.isNumber()) return 0;
  const double seconds = value.doubleValue();
  return std::isfinite(seconds) ? seconds : 0;
}

// Truncates to whole milliseconds, for example 1.2345 s gives 1234.5 and then 1234; NaN, zero or
// negative intervals give 0.
uint64_t wholeMilliseconds(double seconds) {
  const double milliseconds = seconds * 1000;
  if (!std::isfinite(milliseconds) || milliseconds <= 0) return 0;
  // The literal rounds to 2^64 as a double; larger values must be caught before the cast, because
  // converting an out-of-range double to uint64_t is undefined behaviour.
  if (milliseconds >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(milliseconds);
}

}  // namespace

double GADTiming::counter() {
  return kw::Clock::toSeconds(kw::Clock::current().now().time_since_epoch());
}

// An unnamed timing takes this object's address as its name, so two unnamed timings never share a
// category in a manager. It starts with an empty user-data dictionary, so setValue works on it.
GADTiming::GADTiming(std::optional<std::string> category)
    : category_(category ? std::move(*category)
                         : kw::format("GADTiming (%p)", static_cast<const void*>(this))),
      userData_(kw::Dictionary()) {}

// The category is settled first by delegation; a missing or non-string "category" falls back to
// the address name.
GADTiming::GADTiming(const kw::Dictionary& dictionary)
    : GADTiming(dictionary.contains("category") && dictionary.at("category").isString()
                    ? std::optional<std::string>(*dictionary.at("category").asString())
                    : std::nullopt) {
  // Absent keys yield the null value, so a missing field and an unusable field both end up as 0 or
  // no user data.
  auto member = [&](const char* key) -> const kw::Value& {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? kw::Value::null() : found->second;
  };
  start_ = timestampOf(member("start"));
  end_ = timestampOf(member("end"));
  const kw::Value& userData = member("userData");
  if (userData.isDictionary()) {
    userData_ = *userData.asDictionary();
  } else {
    // With no user data, setValue and removeValueForKey do nothing, and valueForKey answers
    // nullopt.
    userData_.reset();
  }
}

bool GADTiming::explicitEnd() const {
  kw::MutexLock lock(timeMutex_);
  return explicitEnd_;
}

void GADTiming::setExplicitEnd(bool explicitEnd) {
  kw::MutexLock lock(timeMutex_);
  explicitEnd_ = explicitEnd;
}

double GADTiming::startTimestamp() const {
  kw::MutexLock lock(timeMutex_);
  return start_;
}

double GADTiming::endTimestamp() const {
  kw::MutexLock lock(timeMutex_);
  return end_;
}

void GADTiming::start() {
  const double now = counter();
  kw::MutexLock lock(timeMutex_);
  start_ = now;
  // Clearing the end makes the timing active again and lets elapsedMilliseconds measure up to now.
  end_ = 0;
}

void GADTiming::end() {
  const double now = counter();
  kw::MutexLock lock(timeMutex_);
  // An idle timing (start 0) stays idle; ending twice moves the end to the later reading.
  if (start_ > 0) end_ = now;
}

void GADTiming::reset() {
  kw::MutexLock lock(timeMutex_);
  start_ = 0;
  end_ = 0;
}

uint64_t GADTiming::elapsedMilliseconds() const {
  const double now = counter();
  kw::MutexLock lock(timeMutex_);
  double end = end_;
  // A running timing has end 0 below a positive start. For example, with start 10.0 and now 10.25
  // it reads 250 ms, or 0 with explicit end. An idle timing (both 0) and an ended one skip this
  // branch, and start 10.0 with end 10.5 reads 500.
  if (end < start_) {
    // Still running: measured up to now, without ending it.
    if (explicitEnd_) return 0;
    end = now;
  }
  return wholeMilliseconds(end - start_);
}

std::string GADTiming::elapsedMillisecondsString() const {
  return std::to_string(elapsedMilliseconds());
}

bool GADTiming::isActive() const {
  kw::MutexLock lock(timeMutex_);
  return start_ > 0 && end_ == 0;
}

void GADTiming::setValue(const kw::Value& value, const std::string& key) {
  kw::MutexLock lock(userDataMutex_);
  if (userData_) userData_->insert_or_assign(key, value);
}

std::optional<kw::Value> GADTiming::valueForKey(const std::string& key) const {
  kw::MutexLock lock(userDataMutex_);
  if (!userData_) return std::nullopt;
  auto found = userData_->find(key);
  if (found == userData_->end()) return std::nullopt;
  return found->second;
}

void GADTiming::removeValueForKey(const std::string& key) {
  kw::MutexLock lock(userDataMutex_);
  if (userData_) userData_->erase(key);
}

kw::Dictionary GADTiming::keysAndValues() const {
  kw::MutexLock lock(userDataMutex_);
  return userData_.value_or(kw::Dictionary());
}

kw::Dictionary GADTiming::dictionaryRepresentation() const {
  // This is the only place both locks are held, and they are taken in the declared order.
  kw::MutexLock userDataLock(userDataMutex_);
  kw::MutexLock timeLock(timeMutex_);
  kw::Dictionary dictionary = kw::dict({{"category", category_}, {"start", start_}, {"end", end_}});
  // The explicit-end flag is not part of the form, so copies and restored timings start without
  // it. A timing with empty user data comes back without user data.
  if (userData_ && !userData_->empty()) dictionary.emplace("userData", *userData_);
  return dictionary;
}

std::string GADTiming::description() const {
  return kw::format("GADTiming (%p): %@", static_cast<const void*>(this),
                    kw::Value(dictionaryRepresentation()));
}

std::shared_ptr<GADTiming> GADTiming::copy() const {
  return std::make_shared<GADTiming>(dictionaryRepresentation());
}

GADTimingManager::GADTimingManager() = default;

// The observer is removed before saving, so the terminate callback, which captures this, cannot
// run on a destroyed manager.
GADTimingManager::~GADTimingManager() {
  if (terminateObserver_)
    kw::NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
  savePersistentTimings();
}

std::optional<std::string> GADTimingManager::identifier() const {
  kw::MutexLock lock(mutex_);
  return identifier_;
}

void GADTimingManager::setIdentifier(const std::string& identifier) {
  // Dropping the previous observer keeps repeated calls from registering several save callbacks.
  if (terminateObserver_) {
    kw::NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
    terminateObserver_ = {};
  }
  {
    kw::MutexLock lock(mutex_);
    identifier_ = identifier;
  }
  // Loading merges into the table: stored categories replace timings of the same name, and the
  // others stay.
  loadPersistentTimings();
  terminateObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
      std::string(kw::UIApplicationWillTerminateNotification), nullptr,
      [this](const kw::Notification&) { savePersistentTimings(); });
}

std::optional<std::string> GADTimingManager::userDefaultsKey() const {
  kw::MutexLock lock(mutex_);
  return userDefaultsKey_;
}

std::optional<std::string> GADTimingManager::keyLocked() {
  // Made once. With identifier "slot1" the key becomes "dadoza_timing_slot1", and later
  // identifiers keep that key.
  if (!userDefaultsKey_ && identifier_) userDefaultsKey_ = "dadoza_timing_" + *identifier_;
  return userDefaultsKey_;
}

void GADTimingManager::loadPersistentTimings() {
  kw::MutexLock lock(mutex_);
  const std::optional<std::string> key = keyLocked();
  if (!key) return;
  const std::optional<kw::Dictionary> stored = kw::UserDefaults::standard().dictionaryForKey(*key);
  if (!stored) return;
  // The table key is the stored entry's key, while the timing's own category comes from its form.
  // Entries that are not dictionaries are skipped.
  for (const auto& [category, form] : *stored) {
    const kw::Dictionary* dictionary = form.asDictionary();
    if (!dictionary) continue;
    timings_[category] = std::make_shared<GADTiming>(*dictionary);
  }
}

void GADTimingManager::savePersistentTimings() {
  kw::Dictionary forms;
  std::optional<std::string> key;
  {
    // The forms are built under mutex_, which also takes each timing's locks in turn. User
    // defaults are written only after mutex_ is released.
    kw::MutexLock lock(mutex_);
    key = keyLocked();
    if (!key) return;
    for (const auto& [category, timing] : timings_) {
      forms.emplace(category, timing->dictionaryRepresentation());
    }
  }
  kw::UserDefaults& defaults = kw::UserDefaults::standard();
  defaults.setObject(kw::Value(std::move(forms)), *key);
  defaults.synchronize();
}

void GADTimingManager::addTiming(const std::shared_ptr<GADTiming>& timing) {
  if (!timing) return;
  kw::MutexLock lock(mutex_);
  // A timing is filed under its category, replacing any earlier one of that name.
  timings_[timing->category()] = timing;
}

std::shared_ptr<GADTiming> GADTimingManager::addTimingWithCategory(const std::string& category) {
  // The new timing is idle; callers start it themselves.
  auto timing = std::make_shared<GADTiming>(category);
  addTiming(timing);
  return timing;
}

std::shared_ptr<GADTiming> GADTimingManager::timingForCategory(const std::string& category) const {
  kw::MutexLock lock(mutex_);
  auto found = timings_.find(category);
  return found == timings_.end() ? nullptr : found->second;
}

void GADTimingManager::removeTiming(const std::shared_ptr<GADTiming>& timing) {
  if (timing) removeTimingForCategory(timing->category());
}

void GADTimingManager::removeTimingForCategory(const std::string& category) {
  kw::MutexLock lock(mutex_);
  timings_.erase(category);
}

void GADTimingManager::removeTimingsForCategories(const std::vector<std::string>& categories) {
  kw::MutexLock lock(mutex_);
  for (const std::string& category : categories) timings_.erase(category);
}

void GADTimingManager::removeAllTimings() {
  kw::MutexLock lock(mutex_);
  timings_.clear();
}

std::vector<std::shared_ptr<GADTiming>> GADTimingManager::timings() const {
  kw::MutexLock lock(mutex_);
  std::vector<std::shared_ptr<GADTiming>> all;
  // The table is a std::map, so timings and categories come out sorted by category.
  for (const auto& [category, timing] : timings_) all.push_back(timing);
  return all;
}

std::vector<std::string> GADTimingManager::categories() const {
  kw::MutexLock lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [category, timing] : timings_) names.push_back(category);
  return names;
}

namespace {

// The first reading and the largest answer so far; a test starts them afresh, as a new
// process would.
struct AbsoluteTimeState {
  kw::Mutex mutex;
  std::optional<kw::Clock::TimePoint> first KW_GUARDED_BY(mutex);
  uint64_t latest KW_GUARDED_BY(mutex) = 0;
};

AbsoluteTimeState& absoluteTimeState() {
  // Never destroyed, so calls made during static destruction still find it.
  static auto* state = new AbsoluteTimeState();  // lives for the process
  return *state;
}

[[maybe_unused]] const bool gAbsoluteTimeReset = kw::registerTestReset([] {
  kw::MutexLock lock(absoluteTimeState().mutex);
  absoluteTimeState().first.reset();
  absoluteTimeState().latest = 0;
});

}  // namespace

uint64_t GADAbsoluteTime::absoluteTimeInMilliseconds() {
  const kw::Clock::TimePoint reading = kw::Clock::current().now();
  AbsoluteTimeState& state = absoluteTimeState();
  kw::MutexLock lock(state.mutex);
  // The first call records its reading and answers 0.
  if (!state.first) state.first = reading;
  // A clock installed later may start behind the first reading: never answer less than before.
  const uint64_t now = wholeMilliseconds(kw::Clock::toSeconds(reading - *state.first));
  // If a clock installed later reads behind the first reading, the difference clamps to 0, and the
  // maximum keeps the earlier answer. For example, after 500 ms has been answered, a reading 200
  // ms past the first still answers 500.
  state.latest = std::max(state.latest, now);
  return state.latest;
}
