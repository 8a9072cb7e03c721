// GADStatisticDictionary: a thread-safe dictionary of statistics (decimal numbers, lists,
// texts) that tells its delegate when it changed. Writes are queued on the dictionary's serial
// queue and never block; reads wait for the queue, so they see every earlier write from any
// thread. Change notices are coalesced: all notifying writes that run before the notice is
// sent share one didUpdateStatisticDictionary on the delegate's notification queue. After
// didFinishModifying the dictionary is read-only and has no delegate.
//
// Thread-safe. Numbers are integers while they fit; sums saturate at the 64-bit bounds, and a
// sum with a real is real.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

class GADStatisticDictionary;

class GADStatisticDictionaryDelegate {
 public:
  virtual ~GADStatisticDictionaryDelegate() = default;
  // The queue notices are delivered on; nullptr: no notices.
  virtual std::shared_ptr<kw::DispatchQueue> notificationQueue() = 0;
  virtual void didUpdateStatisticDictionary(
      const std::shared_ptr<GADStatisticDictionary>& dictionary) = 0;
};

class GADStatisticDictionary : public std::enable_shared_from_this<GADStatisticDictionary> {
 public:
  static constexpr const char* kDefaultQueueLabel = "com.dadoza.rodud.statistics";

  static std::shared_ptr<GADStatisticDictionary> make(
      std::string queueLabel = kDefaultQueueLabel,
      std::weak_ptr<GADStatisticDictionaryDelegate> delegate = {});
  ~GADStatisticDictionary();
  GADStatisticDictionary(const GADStatisticDictionary&) = delete;
  GADStatisticDictionary& operator=(const GADStatisticDictionary&) = delete;

  // Stores `value` (null values are ignored) under `key`.
  void setObject(kw::Value value, const std::string& key, bool shouldNotifyDelegate);
  void setObjectForKeyedSubscript(kw::Value value, const std::string& key) {
    setObject(std::move(value), key, false);
  }
  // The current value; nullopt when absent.
  std::optional<kw::Value> objectForKey(const std::string& key) const;
  std::optional<kw::Value> objectForKeyedSubscript(const std::string& key) const {
    return objectForKey(key);
  }

  // Adds `number` to the number under `key` (0 when absent); a value of another kind stays.
  void addDecimalNumber(const kw::Value& number, const std::string& key, bool shouldNotifyDelegate);
  void incrementNumberForKey(const std::string& key, bool shouldNotifyDelegate);
  void decrementNumberForKey(const std::string& key, bool shouldNotifyDelegate);
  // Appends `object` to the list under `key` (a new list when absent); another kind stays.
  void addObject(kw::Value object, const std::string& key, bool shouldNotifyDelegate);

  // A copy of the current values.
  kw::Dictionary dictionary() const;
  // "<GADStatisticDictionary: 0x...>\nqueue: <label>\nstatistics: <pretty JSON>".
  std::string description() const;

  std::shared_ptr<GADStatisticDictionaryDelegate> delegate() const;
  void setDelegate(std::weak_ptr<GADStatisticDictionaryDelegate> delegate);

  // Ends writing: later writes are dropped; waits until every notice already sent has been
  // delivered, then forgets the delegate. Never call it on the delegate's notification queue.
  void didFinishModifying();

  // Runs `block` on the values on the queue (dropped after didFinishModifying), then
  // enqueues a notice when asked.
  void dispatchAsyncShouldNotifyDelegate(bool shouldNotifyDelegate,
                                         std::function<void(kw::Dictionary&)> block);

  // Tests: set to true as the dictionary is destroyed.
  void setWasDeallocated(std::shared_ptr<std::atomic<bool>> flag) { wasDeallocated_ = flag; }

 private:
  explicit GADStatisticDictionary(std::string queueLabel,
                                  std::weak_ptr<GADStatisticDictionaryDelegate> delegate);
  // On the queue: sends the notice block unless one is on its way.
  void enqueueNotificationBlock();

  const std::shared_ptr<kw::DispatchQueue> serialQueue_;
  // On serialQueue_ only.
  kw::Dictionary statistics_;
  bool allowDictionaryModification_ = true;
  bool hasEnqueuedNotificationBlock_ = false;

  mutable kw::Mutex delegateLock_;
  std::weak_ptr<GADStatisticDictionaryDelegate> delegate_ KW_GUARDED_BY(delegateLock_);
  std::shared_ptr<std::atomic<bool>> wasDeallocated_;
};

// The sum of two statistics numbers: integers while it fits (saturating at the bounds), real
// when either is real. nullopt when either is no number.
std::optional<kw::Value> GADAddStatisticNumbers(const kw::Value& a, const kw::Value& b);
