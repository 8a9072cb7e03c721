/*
 * Implements the process-wide application object and the small count-limited cache it uses for
 * store controllers. The singleton is made on first use and only then registers, through a weak
 * pointer, for the application's return to the foreground. The registered load step arranges for
 * the early activities to run once launching finishes. Request snapshots and slot statistics are
 * built on the statistics queue, pending ad statistics move in and out on the notification queue,
 * and the store-controller cache is reached only through the lock queue.
 */
#include "ads/core/device/GADApplication.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ads/core/seams/GADAdapterScan.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/PropertyListFile.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Mutex.h"
#include "platform/text/Ascii.h"
#include "platform/uikit/UIApplication.h"

namespace {

// verifyCategoryMethodAvailability logs this when the registration check fails; it tells the
// publisher how to link the library and register its classes.
constexpr const char* kCategoriesMissingMessage =
    "Category methods are not loaded. The ads library's classes and helpers must be linked "
    "and registered before the application starts: link the library whole (with -force_load "
    "or -all_load, as for any library whose helpers nothing else references) and call "
    "registerAdsCoreClasses() before UIApplicationMain. See "
    "https://developers.dadoza.localhost/mobile-ads-sdk/docs/ios/start";

// Early activities may be added before any shared object exists. The mutex guards the list against
// concurrent adds and against the copy that runEarlyActivities takes.
struct EarlyActivities {
  kw::Mutex mutex;
  std::vector<std::function<void()>> added KW_GUARDED_BY(mutex);
};

EarlyActivities& earlyActivities() {
  // Allocated once and never deleted, so it stays usable for the whole process. Initialization of
  // the function-local static is thread-safe in C++11.
  static auto* activities = new EarlyActivities();  // lives for the process
  return *activities;
}

}  // namespace

// ---- the count-limited cache ----

void GADCountLimitedCache::setCountLimit(uint64_t countLimit) {
  // The cache trims at once: lowering the limit from 4 to 2 evicts the two oldest entries right
  // away.
  countLimit_ = countLimit;
  trim();
}

void GADCountLimitedCache::setObject(std::shared_ptr<void> object, const std::string& key) {
  // Null objects are never stored, so a nullptr from takeObject means only that the key is absent.
  if (!object) return;
  // Each insert takes a fresh age, so replacing an existing key also makes it the newest. With a
  // limit of 1, storing A and then B leaves only B.
  entries_.insert_or_assign(key, std::make_pair(nextAge_++, std::move(object)));
  trim();
}

std::shared_ptr<void> GADCountLimitedCache::takeObject(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // The object is moved out before its entry is erased, so each cached object is handed out once.
  std::shared_ptr<void> object = std::move(it->second.second);
  entries_.erase(it);
  return object;
}

void GADCountLimitedCache::trim() {
  // A limit of 0 means no bound here. The application never keeps a cache with limit 0, because it
  // drops the cache instead.
  while (countLimit_ > 0 && entries_.size() > countLimit_) {
    // A linear scan for the smallest age, which is the oldest insert. The application caps the
    // limit at kMaximumStoreControllerCacheSize, so a scan visits at most 17 entries.
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    entries_.erase(oldest);
  }
}

// ---- the object ----

constinit kw::Singleton<GADApplication> GADApplication::shared_({
    .make = [] { return std::shared_ptr<GADApplication>(new GADApplication()); },
    .didMake = [](GADApplication& application) { application.observeBecomingActive(); },
    .keepRetired = true,
});

GADApplication& GADApplication::sharedApplication() {
  return *shared_.instance();
}

std::shared_ptr<GADApplication> GADApplication::sharedApplicationPointer() {
  return shared_.instance();
}

// The cache starts with a limit of 1, so one controller can be kept before any server size
// arrives. Writing the session ID into the statistics makes every request snapshot carry it.
GADApplication::GADApplication()
    : currentSession_(std::make_shared<GADSession>()),
      statistics_(GADStatisticDictionary::make()),
      notificationSerialQueue_(
          kw::DispatchQueue::serial("com.dadoza.rodud.application-notification")),
      statisticsSerialQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.application-statistics")),
      lockQueue_(kw::DispatchQueue::serial("com.dadoza.rodud.application-ivar-lock")),
      storeControllerCache_(std::make_unique<GADCountLimitedCache>(1)) {
  statistics_->setObject(kw::Value(currentSession_->sessionIDAsString()), "session_id", false);
  statistics_->decrementNumberForKey("preqs", false);
}

// The foreground observer exists only if observeBecomingActive ran. Its closure holds only a weak
// pointer, so a notice that arrives during teardown does nothing.
GADApplication::~GADApplication() {
  if (appBecameActiveObserver_) {
    kw::NotificationCenter::defaultCenter().removeObserver(appBecameActiveObserver_);
  }
  statistics_->didFinishModifying();
}

// This runs from the singleton's didMake step rather than from the constructor, because
// weak_from_this is empty until a shared_ptr owns the object.
void GADApplication::observeBecomingActive() {
  std::weak_ptr<GADApplication> weak = weak_from_this();
  kw::ObserverToken token = kw::NotificationCenter::defaultCenter().addObserver(
      kw::UIApplicationDidBecomeActiveNotification, nullptr, [weak](const kw::Notification&) {
        // Capturing a weak pointer keeps the notification center from holding the application
        // alive; a retired instance simply stops reacting.
        if (auto application = weak.lock()) application->didBecomeActive();
      });
  kw::MutexLock lock(mutex_);
  appBecameActiveObserver_ = token;
}

// ---- start-up ----

bool GADApplication::verifyCategoryMethodAvailability() {
  // Both the library's helper registration and the GADApplication class entry must be present. If
  // either is missing, the library was not linked whole or registerAdsCoreClasses was not called.
  if (gad_staticLibraryCategoriesAreLoaded() &&
      kw::ClassRegistry::classNamed("GADApplication") != nullptr) {
    return true;
  }
  GADMacros::pubLog(kCategoriesMissingMessage);
  return false;
}

void GADApplication::load() {
  // Without the registration, no launch observer is added here.
  if (!verifyCategoryMethodAvailability()) return;
  kw::NotificationCenter::defaultCenter().addObserver(
      kw::UIApplicationDidFinishLaunchingNotification, nullptr, [](const kw::Notification&) {
        // The observer fetches the singleton when the notice arrives, so after resetForTesting it
        // acts on whichever instance is current.
        GADApplication& application = GADApplication::sharedApplication();
        application.setAppFinishedLaunching(true);
        application.runEarlyActivities();
      });
}

void GADApplication::addEarlyActivity(std::function<void()> activity) {
  kw::MutexLock lock(earlyActivities().mutex);
  // Activities added after runEarlyActivities has run are kept but never run, because the list is
  // copied only once.
  earlyActivities().added.push_back(std::move(activity));
}

void GADApplication::runEarlyActivities() {
  // A static once_flag limits this to once per process across all instances, which is why
  // resetForTesting leaves the activities done.
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::function<void()>> activities;
    {
      kw::MutexLock lock(earlyActivities().mutex);
      // The list is copied under the lock and the copies run outside it, so an activity may call
      // addEarlyActivity without waiting on the lock held here.
      activities = earlyActivities().added;
    }
    for (const auto& activity : activities) activity();
    (void)GADAvailableAdapterNames();
  });
}

bool GADApplication::isAppActive() const {
  // The state defaults to Active. Only Background after launching finished yields false, so
  // Inactive counts as active, and so does Background during launch.
  kw::UIApplicationState state = kw::UIApplicationState::Active;
  GADRunSynchronouslyOnMainThread(
      [&] { state = kw::UIApplication::sharedApplication()->applicationState(); });
  return !(state == kw::UIApplicationState::Background && appFinishedLaunching());
}

bool GADApplication::appFinishedLaunching() const {
  kw::MutexLock lock(mutex_);
  return appFinishedLaunching_;
}

void GADApplication::setAppFinishedLaunching(bool finished) {
  kw::MutexLock lock(mutex_);
  appFinishedLaunching_ = finished;
}

uint64_t GADApplication::sequenceNumber() const {
  kw::MutexLock lock(mutex_);
  return sequenceNumber_;
}

void GADApplication::setSequenceNumber(uint64_t number) {
  kw::MutexLock lock(mutex_);
  sequenceNumber_ = number;
}

// ---- files and schemes ----

std::optional<std::string> GADApplication::iTunesMetadataPath() const {
  const std::string documents = kw::documentsDirectory();
  // Documents/../iTunesMetadata.plist, standardized.
  const size_t slash = documents.find_last_of('/');
  if (documents.empty() || slash == std::string::npos) return std::nullopt;
  return documents.substr(0, slash) + "/iTunesMetadata.plist";
}

kw::Dictionary GADApplication::iTunesMetadata() const {
  // call_once caches the result for the object's life, including an empty dictionary when the file
  // is missing. metadata_ is written only inside the once block, so later reads need no lock.
  std::call_once(metadataOnce_, [this] {
    const std::optional<std::string> path = iTunesMetadataPath();
    if (!path) return;
    kw::Result<kw::Value> read = kw::readPropertyListFile(*path);
    if (!read.ok()) return;
    if (const kw::Dictionary* dictionary = read.value().asDictionary()) metadata_ = *dictionary;
  });
  return metadata_;
}

std::set<std::string> GADApplication::normalizedWebViewNavigationSchemes(
    const kw::Array& schemes) const {
  // The six built-in schemes are always present, so an empty array still yields them. The set
  // drops duplicates, such as "HTTP" once it is lower-cased.
  std::set<std::string> normalized = {"http", "https", "file", "about", "publishertoolbar", "gmsg"};
  for (const kw::Value& scheme : schemes) {
    if (const std::string* text = scheme.asString()) {
      normalized.insert(kw::ascii::lowercased(*text));
    }
  }
  return normalized;
}

// ---- the store-controller cache ----

void GADApplication::setDiscardableStoreProductViewControllerAppCacheMaxSize(int64_t size) {
  // The size comes from a server constant: a negative one would lift every bound.
  if (size < 0) return;
  // Sizes are capped at 16: a server size of 100 becomes 16, and 5 stays 5. The cast cannot wrap,
  // because negative sizes return above.
  const uint64_t limit = static_cast<uint64_t>(std::min(size, kMaximumStoreControllerCacheSize));
  // Every cache access goes through this queue, so a limit change cannot interleave with a take or
  // a put.
  lockQueue_->sync([&] {
    if (limit == 0) {
      // A size of zero drops the cache together with its controllers; a later nonzero size creates
      // a new, empty cache.
      storeControllerCache_.reset();
      return;
    }
    if (!storeControllerCache_) storeControllerCache_ = std::make_unique<GADCountLimitedCache>(1);
    storeControllerCache_->setCountLimit(limit);
  });
}

std::shared_ptr<kw::UIViewController> GADApplication::cachedStoreProductViewControllerForProductID(
    const std::optional<std::string>& productID) {
  if (!productID) return nullptr;
  std::shared_ptr<void> controller;
  lockQueue_->sync([&] {
    // takeObject removes the entry, so two callers asking for the same product never share a
    // controller.
    if (storeControllerCache_) controller = storeControllerCache_->takeObject(*productID);
  });
  // Only controllers go in (finishedUsingStoreProductViewController).
  return std::static_pointer_cast<kw::UIViewController>(controller);
}

void GADApplication::finishedUsingStoreProductViewController(
    std::shared_ptr<kw::UIViewController> controller, const std::optional<std::string>& productID) {
  // A null controller or a missing ID is dropped. While the cache is dropped (size 0), the
  // controller is simply released.
  if (!controller || !productID) return;
  lockQueue_->sync([&] {
    // Storing under a product ID that is already present replaces the older controller; storing
    // past the limit evicts the oldest entry.
    if (storeControllerCache_) storeControllerCache_->setObject(std::move(controller), *productID);
  });
}

std::optional<uint64_t> GADApplication::storeProductViewControllerCacheLimitForTesting() {
  std::optional<uint64_t> limit;
  lockQueue_->sync([&] {
    if (storeControllerCache_) limit = storeControllerCache_->countLimit();
  });
  return limit;
}

// ---- statistics ----

std::shared_ptr<kw::DispatchQueue> GADApplication::notificationQueue() {
  return notificationSerialQueue_;
}

void GADApplication::didUpdateStatisticDictionary(
    const std::shared_ptr<GADStatisticDictionary>& dictionary) {
  // Runs on the notification queue.
  adStatistics_.insert(dictionary);
}

std::set<std::shared_ptr<GADStatisticDictionary>> GADApplication::pendingAdStatistics() {
  std::set<std::shared_ptr<GADStatisticDictionary>> pending;
  // Swapping with an empty set takes every pending dictionary and empties the pending set in one
  // step on the queue, so no update is lost between the read and the clear.
  notificationSerialQueue_->sync([&] { pending.swap(adStatistics_); });
  return pending;
}

void GADApplication::didNotSendAdStatistics(
    const std::set<std::shared_ptr<GADStatisticDictionary>>& statistics) {
  // Unsent dictionaries go back to the pending set. One that updated again in the meantime is
  // already there, and the set ignores the duplicate.
  notificationSerialQueue_->sync(
      [&] { adStatistics_.insert(statistics.begin(), statistics.end()); });
}

kw::Dictionary GADApplication::nextRequestStatisticsDictionaryForSlot(bool slotIsMediating) {
  kw::Dictionary snapshot;
  // All the updates and the snapshot happen in one sync block, so concurrent requests get distinct
  // seq_num values and consistent timestamps.
  statisticsSerialQueue_->sync([&] {
    const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
    statistics_->setObject(kw::Value(now), "currts", false);
    // basets is written only at the first snapshot; timeSinceFirstAdRequestInMilliseconds measures
    // from it.
    if (!statistics_->objectForKey("basets"))
      statistics_->setObject(kw::Value(now), "basets", false);
    statistics_->incrementNumberForKey("seq_num", false);
    // From a preqs of 5, a normal slot's request gives 6 and a mediating slot's request gives 4.
    if (slotIsMediating) {
      statistics_->decrementNumberForKey("preqs", false);
    } else {
      statistics_->incrementNumberForKey("preqs", false);
    }
    snapshot = statistics_->dictionary();
  });
  return snapshot;
}

void GADApplication::incrementTotalAdRequestCount() {
  statistics_->incrementNumberForKey("preqs", false);
}

void GADApplication::decrementTotalAdRequestCount() {
  statistics_->decrementNumberForKey("preqs", false);
}

void GADApplication::incrementTotalAdClickCount() {
  statistics_->incrementNumberForKey("pclick", false);
}

void GADApplication::incrementSequenceNumber() {
  statistics_->incrementNumberForKey("seq_num", false);
}

std::string GADApplication::nextSequenceNumberAsString() {
  std::string text;
  statisticsSerialQueue_->sync([&] {
    statistics_->incrementNumberForKey("seq_num", false);
    const std::optional<kw::Value> requests = statistics_->objectForKey("preqs");
    text = requests ? requests->description() : "";
  });
  return text;
}

uint64_t GADApplication::timeSinceFirstAdRequestInMilliseconds() const {
  const std::optional<kw::Value> base = statistics_->objectForKey("basets");
  // Returns 0 until a snapshot has set basets, or when basets is not an integer.
  if (!base || !base->isInteger()) return 0;
  const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
  const uint64_t start = static_cast<uint64_t>(*base->asInteger());
  // The result is clamped to 0 if the clock reads earlier than basets, instead of wrapping around
  // the unsigned range.
  return now > start ? now - start : 0;
}

std::shared_ptr<GADStatisticDictionary> GADApplication::slotStatisticsForSlotID(
    const std::optional<std::string>& slotID) {
  if (!slotID) return nullptr;
  std::shared_ptr<GADStatisticDictionary> dictionary;
  statisticsSerialQueue_->sync([&] {
    // operator[] inserts an empty entry on the first lookup, which is then filled, so repeated
    // calls for the same ID return the same dictionary.
    std::shared_ptr<GADStatisticDictionary>& slot = slotStatistics_[*slotID];
    if (!slot) slot = GADStatisticDictionary::make();
    dictionary = slot;
  });
  return dictionary;
}

kw::Dictionary GADApplication::slotStatisticsDictionary() {
  kw::Dictionary all;
  statisticsSerialQueue_->sync([&] {
    for (const auto& [slotID, dictionary] : slotStatistics_) {
      // Each slot contributes a snapshot of its values, so the result does not change as the slots
      // keep counting.
      all.insert_or_assign(slotID, kw::Value(dictionary->dictionary()));
    }
  });
  return all;
}

void GADApplication::willLeaveApplicationDueToClickOnAd(
    std::shared_ptr<GADStatisticDictionary> adStatistics) {
  // The call is async, so the click path does not wait. The captured shared_from_this keeps the
  // object alive until the block runs, and a second click before the return replaces the first ad.
  statisticsSerialQueue_->async(
      [self = shared_from_this(), adStatistics = std::move(adStatistics)] {
        self->backgroundingAd_ = adStatistics;
      });
}

void GADApplication::didBecomeActive() {
  std::shared_ptr<GADStatisticDictionary> ad;
  // exchange takes the ad and clears it in one step, so a click-away is recorded once however
  // often the application becomes active.
  statisticsSerialQueue_->sync([&] { ad = std::exchange(backgroundingAd_, nullptr); });
  if (!ad) return;
  const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
  const std::optional<kw::Value> clicked = ad->objectForKey("tclickcurr");
  // With no tclickcurr value there is nothing to pair with the return time, and the ad is dropped
  // without a record.
  if (!clicked) return;
  // If tclickcurr holds 1000 and now is 5200, the "tclick" list gains [1000, 5200].
  ad->addObject(kw::Value(kw::Array{*clicked, kw::Value(now)}), "tclick", true);
}

// ---- registration ----

void registerAdsCoreClasses() {
  // GADApplication is the class verifyCategoryMethodAvailability looks up, so registering it here
  // with its load step is what lets load proceed.
  kw::ClassRegistry::registerClass(kw::ClassDescription("GADApplication")
                                       .superclass("NSObject")
                                       .protocols({"GADStatisticDictionaryDelegate"})
                                       .classMethods({"load", "sharedApplication"})
                                       .load(&GADApplication::load));
  kw::ClassRegistry::registerClass(kw::ClassDescription("GADDevice")
                                       .superclass("NSObject")
                                       .protocols({"GADDeviceSpecifications"})
                                       .classMethods({"currentDevice"}));
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("GADStatisticDictionary").superclass("NSObject"));
  kw::ClassRegistry::registerClass(kw::ClassDescription("GADSession").superclass("NSObject"));
}
