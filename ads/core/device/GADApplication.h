// GADApplication: the ads library's process-wide view of the hosting application. It owns the
// SDK session, the application-level statistics and the ads' pending statistics, the flag that
// tells whether the application finished launching, a small cache of store controllers, and the
// one-time early activities that prepare the library as the application starts.
//
// Start-up: registerAdsCoreClasses(), which the application calls before UIApplicationMain,
// registers the library's classes and a load step that, once the classes are known to be
// registered, runs the early activities when the application finishes launching. They also run
// at the first use of the request (or slot) classes, whichever comes first, once per process.
//
// Thread-safe. The pending ad statistics live on the "com.dadoza.rodud.application-notification"
// queue, the slot statistics, the click-away ad and the request-statistics steps on
// "com.dadoza.rodud.application-statistics", the store-controller cache on
// "com.dadoza.rodud.application-ivar-lock".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ads/core/device/GADSession.h"
#include "ads/core/stats/GADStatisticDictionary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIViewController.h"

// A cache of any objects by key, holding at most `countLimit` of them (the oldest go first).
// Not thread-safe by itself: its owner guards it.
class GADCountLimitedCache {
 public:
  explicit GADCountLimitedCache(uint64_t countLimit) : countLimit_(countLimit) {}
  uint64_t countLimit() const { return countLimit_; }
  void setCountLimit(uint64_t countLimit);
  void setObject(std::shared_ptr<void> object, const std::string& key);
  // The object under `key`, removed from the cache; nullptr when none.
  std::shared_ptr<void> takeObject(const std::string& key);
  size_t count() const { return entries_.size(); }

 private:
  void trim();
  uint64_t countLimit_;
  uint64_t nextAge_ = 0;
  std::map<std::string, std::pair<uint64_t, std::shared_ptr<void>>> entries_;
};

class GADApplication final : public GADStatisticDictionaryDelegate,
                             public std::enable_shared_from_this<GADApplication> {
 public:
  // The largest store-controller cache a server constant may ask for.
  static constexpr int64_t kMaximumStoreControllerCacheSize = 16;

  static GADApplication& sharedApplication();
  static std::shared_ptr<GADApplication> sharedApplicationPointer();
  // Tests: the next sharedApplication() makes a fresh object (the early activities stay done:
  // they run once per process).
  static void resetForTesting() { shared_.resetForTesting(); }

  ~GADApplication() override;

  // The load step of registerAdsCoreClasses(): when the library's classes are registered,
  // runs the early activities when the application finishes launching; otherwise logs why
  // not.
  static void load();
  // Whether the library's classes are registered; logs a message for the publisher when not.
  static bool verifyCategoryMethodAvailability();
  // Adds an early activity of a library above this one (run once, with the others).
  static void addEarlyActivity(std::function<void()> activity);

  // Runs the early activities once per process (later calls do nothing): those added by the
  // libraries above, and the one-time scan of the mediation adapters. Never waits for the
  // main thread.
  void runEarlyActivities();

  // False only when the application is in the background after it finished launching.
  bool isAppActive() const;
  bool appFinishedLaunching() const;
  void setAppFinishedLaunching(bool finished);
  uint64_t sequenceNumber() const;
  void setSequenceNumber(uint64_t number);

  std::shared_ptr<GADSession> currentSession() const { return currentSession_; }
  std::shared_ptr<GADStatisticDictionary> statistics() const { return statistics_; }
  std::shared_ptr<kw::DispatchQueue> notificationSerialQueue() const {
    return notificationSerialQueue_;
  }
  std::shared_ptr<kw::DispatchQueue> statisticsSerialQueue() const {
    return statisticsSerialQueue_;
  }

  // The device path of "iTunesMetadata.plist" at the root of the application's container
  // (beside Documents); nullopt when there is no documents folder.
  std::optional<std::string> iTunesMetadataPath() const;
  // The store's metadata of this installation, read once: the file's dictionary, or an empty
  // dictionary when it is missing, damaged or not a dictionary.
  kw::Dictionary iTunesMetadata() const;

  // The schemes a web view may navigate itself: `schemes` plus "http", "https", "file",
  // "about", "publishertoolbar" and "gmsg", lower-cased; members that are not texts dropped.
  std::set<std::string> normalizedWebViewNavigationSchemes(const kw::Array& schemes) const;

  // The store-controller cache. A size of 0 drops the cache; a negative size (a server
  // constant read as a signed number) is ignored; larger sizes are capped.
  void setDiscardableStoreProductViewControllerAppCacheMaxSize(int64_t size);
  // The controller kept for the product, handed out once; nullptr when none.
  std::shared_ptr<kw::UIViewController> cachedStoreProductViewControllerForProductID(
      const std::optional<std::string>& productID);
  void finishedUsingStoreProductViewController(std::shared_ptr<kw::UIViewController> controller,
                                               const std::optional<std::string>& productID);
  // The cache's count limit; nullopt when it is dropped.
  std::optional<uint64_t> storeProductViewControllerCacheLimitForTesting();

  // ---- statistics ----
  // As the delegate of every ad's statistics: the queue notices arrive on, and the notice,
  // which makes the dictionary pending.
  std::shared_ptr<kw::DispatchQueue> notificationQueue() override;
  void didUpdateStatisticDictionary(
      const std::shared_ptr<GADStatisticDictionary>& dictionary) override;
  // The pending ad statistics, taken (the pending set is then empty).
  std::set<std::shared_ptr<GADStatisticDictionary>> pendingAdStatistics();
  // Gives back statistics a request could not send.
  void didNotSendAdStatistics(const std::set<std::shared_ptr<GADStatisticDictionary>>& statistics);

  // The snapshot a request carries: "currts" now, "basets" the first request's time, "seq_num"
  // + 1, "preqs" + 1 (- 1 for a mediating slot).
  kw::Dictionary nextRequestStatisticsDictionaryForSlot(bool slotIsMediating);
  void incrementTotalAdRequestCount();
  void decrementTotalAdRequestCount();
  void incrementTotalAdClickCount();
  void incrementSequenceNumber();
  // "seq_num" + 1; answers the text of "preqs".
  std::string nextSequenceNumberAsString();
  // Milliseconds since the first request's snapshot; 0 before it.
  uint64_t timeSinceFirstAdRequestInMilliseconds() const;
  // The statistics of a slot, made when missing; nullptr without an identifier.
  std::shared_ptr<GADStatisticDictionary> slotStatisticsForSlotID(
      const std::optional<std::string>& slotID);
  // slot ID -> that slot's values.
  kw::Dictionary slotStatisticsDictionary();
  // Remembers the statistics of the ad whose click sends the user out of the application.
  void willLeaveApplicationDueToClickOnAd(std::shared_ptr<GADStatisticDictionary> adStatistics);
  // On return to the application: the clicked-away ad gets ["tclickcurr" value, now] appended
  // to its "tclick" list (and becomes pending).
  void didBecomeActive();

 private:
  GADApplication();
  static kw::Singleton<GADApplication> shared_;
  // Registers for the return to the application once the object is shared.
  void observeBecomingActive();

  const std::shared_ptr<GADSession> currentSession_;
  const std::shared_ptr<GADStatisticDictionary> statistics_;
  const std::shared_ptr<kw::DispatchQueue> notificationSerialQueue_;
  const std::shared_ptr<kw::DispatchQueue> statisticsSerialQueue_;
  const std::shared_ptr<kw::DispatchQueue> lockQueue_;

  // On notificationSerialQueue_.
  std::set<std::shared_ptr<GADStatisticDictionary>> adStatistics_;
  // On statisticsSerialQueue_.
  std::map<std::string, std::shared_ptr<GADStatisticDictionary>> slotStatistics_;
  std::shared_ptr<GADStatisticDictionary> backgroundingAd_;
  // On lockQueue_.
  std::unique_ptr<GADCountLimitedCache> storeControllerCache_;

  mutable kw::Mutex mutex_;
  bool appFinishedLaunching_ KW_GUARDED_BY(mutex_) = false;
  uint64_t sequenceNumber_ KW_GUARDED_BY(mutex_) = 0;
  kw::ObserverToken appBecameActiveObserver_;

  mutable std::once_flag metadataOnce_;
  mutable kw::Dictionary metadata_;
};

// Registers the ads library's classes and its load step; the application calls it before
// UIApplicationMain (which runs the load steps).
void registerAdsCoreClasses();
