// Thread-safe: any thread may push, read and register listeners.
//
// TAGDataLayer: the tag manager's one key-value model of application state and events. Maps
// are pushed in and merged into the model (maps merge key by key, lists element by element,
// anything else replaces); values are read back by dotted key ("user.id"); every processed
// push is reported to the registered listeners. A push that carries a lifetime under
// "duz" → "lifetime" ("5", "30 s", "2h", "10d") is also handed, flattened into dotted keys,
// to the persistent store, whose saved values are replayed into the model when the data
// layer is made. Until that replay has finished, pushes from other threads wait.
//
// Locks, in the order they may be taken: the push lock (recursive: a listener runs under it
// and may push again, which only queues its update for the outermost push to process), the
// model's lock (one update's merge is seen whole or not at all), the listener set's lock.
// Listeners are called with only the push lock held, on the pushing thread.
//
// Held pushes. A listener may take a lock of its own (the rule runtime's, while it evaluates
// an event) under the push lock, so nothing may push while holding such a lock: the push
// lock would be wanted in the opposite order. A thread that holds such a lock holds a
// PushHold around it, and its pushes (and clearPersistentKeysWithPrefix) are kept in order and
// made when its outermost hold is released, after the lock is let go. A thread that already
// holds this data layer's push lock (a listener) is not held back: its push only queues.
//
// Limits: one outermost push processes at most 501 updates (its own and those its listeners
// queue); the 501st is processed, then the queue is emptied and the kw::Exception
// "TAGListenerPushLoop" leaves the push. An entry of a push nests at most kMaxNesting levels
// deep (nestsTooDeep): a deeper one is refused with one logged warning before anything of it is
// copied, and the other entries of its push still go in. The replay of saved values counts the
// same way, so it takes every entry a push saved.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStore.h"

// Hears every update processed by a data layer, as it was pushed.
class TAGDataLayerListener {
 public:
  virtual ~TAGDataLayerListener() = default;
  virtual void changed(const kw::Dictionary& update) = 0;
};

class TAGDataLayer : public std::enable_shared_from_this<TAGDataLayer> {
 public:
  // Updates one outermost push processes before the push loop is declared.
  static constexpr int kMaxUpdatesPerPush = 501;
  // Most levels an entry may nest in the model: merging, copying and freeing a level take a
  // stack frame each. A container's values nest no deeper either.
  static constexpr size_t kMaxNesting = 100;

  // Holds back the pushes of the calling thread into every data layer from construction until
  // release() (or destruction) of the outermost hold of that thread, which makes them, in the
  // order they were asked for. Errors of a held push (a listener's exception, the push loop)
  // are logged there: the pusher has already gone on. Holds nest; a hold belongs to the thread
  // that made it.
  class PushHold {
   public:
    PushHold();
    ~PushHold() { release(); }
    PushHold(const PushHold&) = delete;
    PushHold& operator=(const PushHold&) = delete;
    // Ends this hold; the outermost one makes the held pushes. Call without the locks the
    // hold guarded. Once only; the destructor then does nothing.
    void release();

   private:
    bool held_ = true;
  };

  // A data layer over a TAGNoopDataLayerPersistentStore: loaded when this returns.
  static std::shared_ptr<TAGDataLayer> init();
  // A data layer that asks `store` for its saved values at once; it is loaded when the
  // store has answered and the values are replayed.
  static std::shared_ptr<TAGDataLayer> initWithPersistentStore(
      std::shared_ptr<TAGDataLayerPersistentStore> store);

  // Waits for the saved values (unless this thread is already pushing, as a listener is),
  // then merges `update`, notifies the listeners and saves it when it carries a lifetime.
  // Exceptions of listeners and the push loop reach the caller. Under a PushHold (and not
  // inside a push of this data layer) it only keeps the update and returns.
  void push(const kw::Dictionary& update);
  // push() of expandKey(key, value).
  void pushValue(const kw::Value& value, std::string_view key);
  // A copy of the value at the dotted path `key`: nullopt when there is none (or a step of
  // the path is not a map), the null value when a step holds null. Lists are not walked.
  std::optional<kw::Value> get(std::string_view key) const;
  // How many updates have been merged into the model so far. Two equal readings around a
  // get() mean it read an unchanged model, so a value read after the first reading stays
  // good while the count stays the same.
  uint64_t mergedUpdateCount() const { return mergedUpdateCount_.load(std::memory_order_acquire); }

  // Each listener is held at most once; registration during a notification is seen by the
  // next one.
  void registerListener(std::shared_ptr<TAGDataLayerListener> listener);
  void unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener);

  // Sets `prefix` to null in the model and asks the store to forget the key and every key
  // below it. Held like a push.
  void clearPersistentKeysWithPrefix(const std::string& prefix);

  // The replay of saved values (through TAGDataLayerCallback): each entry is pushed in order,
  // then the data layer is loaded. Called once, by the store.
  void onKeyValuesLoaded(const std::vector<TAGKeyValue>& keyValues);

  bool isPersistentStoreLoaded() const { return persistentStoreLoaded_.load(); }

  // The text a value of the model prints as: its description, the null object "<null>".
  static std::string description(const kw::Value& value);
  // {a: {b: {c: value}}} for "a.b.c"; empty components are kept ("a..b").
  static kw::Dictionary expandKey(std::string_view key, kw::Value value);
  // True when the entry `key`: `value` nests more than kMaxNesting levels: one level per dotted
  // component of its key and of every key of the maps inside its value above any list, one per
  // list, one per map below a list (kept whole there, its keys are never expanded), and an
  // empty map is a level too. That is also how deep the entry's saved form nests when it is
  // replayed (its dotted keys expanded, its lists as they were). Takes time linear in what it
  // walks, and walks nothing deeper than the bound. push(), pushValue() and the replay refuse
  // such an entry with a logged warning.
  static bool nestsTooDeep(std::string_view key, const kw::Value& value);
  // True when `key` alone has more than kMaxNesting components.
  static bool keyNestsTooDeep(std::string_view key);
  // Flattened entries of a map in dotted keys; maps are walked, lists held whole, and the
  // entry "duz.lifetime" is left out.
  static std::vector<TAGKeyValue> flattenMap(const kw::Dictionary& map);
  // The lifetime in milliseconds of a lifetime value ("^(\d+)\s*([smhd]?)$" on its text),
  // saturating at INT64_MAX; nullopt, logged, when the text is no positive lifetime.
  static std::optional<int64_t> parseLifetime(const kw::Value& lifetime);
  // The nested value update["duz"]["lifetime"], or nullptr.
  static const kw::Value* getLifetimeObject(const kw::Dictionary& update);

  explicit TAGDataLayer(std::shared_ptr<TAGDataLayerPersistentStore> store);
  TAGDataLayer(const TAGDataLayer&) = delete;
  TAGDataLayer& operator=(const TAGDataLayer&) = delete;

 private:
  void loadSavedMaps();
  // True when the calling thread holds a PushHold and is not inside a push of this data layer.
  bool holdsBack() const;
  // Keeps `work` for the release of the calling thread's outermost PushHold.
  static void holdBack(std::function<void()> work);
  // `update` without its entries that nest too deep, each refusal logged; nullopt when it has
  // none.
  static std::optional<kw::Dictionary> withoutEntriesNestingTooDeep(const kw::Dictionary& update);
  // push() of an update whose entries all nest within the bound.
  void pushWithinBound(const kw::Dictionary& update);
  void pushWithoutWaitingForSaved(const kw::Dictionary& update);
  void processQueuedUpdates() KW_REQUIRES(pushLock_);
  void processUpdate(const kw::Dictionary& update);
  void notifyListeners(const kw::Dictionary& update);
  void savePersistentlyIfNeeded(const kw::Dictionary& update);
  static void mergeMap(const kw::Dictionary& from, kw::Dictionary& target);
  static void mergeList(const kw::Array& from, kw::Array& target);

  const std::shared_ptr<TAGDataLayerPersistentStore> persistentStore_;

  // Pushes: the queue (new updates at the front, processing from the back), the depth of
  // pushes in progress and the thread that holds the lock while the depth is above 0.
  kw::RecursiveMutex pushLock_;
  std::deque<kw::Dictionary> updateQueue_ KW_GUARDED_BY(pushLock_);
  int64_t pushDepth_ KW_GUARDED_BY(pushLock_) = 0;
  std::atomic<std::thread::id> pushThread_{};

  mutable kw::Mutex modelLock_ KW_ACQUIRED_AFTER(pushLock_);
  kw::Dictionary model_ KW_GUARDED_BY(modelLock_);
  std::atomic<uint64_t> mergedUpdateCount_{0};  // raised under modelLock_ with each merge

  kw::Mutex listenersLock_ KW_ACQUIRED_AFTER(pushLock_);
  std::set<std::shared_ptr<TAGDataLayerListener>> listeners_ KW_GUARDED_BY(listenersLock_);

  kw::Mutex persistentStoreLoadingLock_;
  std::condition_variable persistentStoreLoadingCondition_;
  std::atomic<bool> persistentStoreLoaded_{false};
};

// Hands a store's loaded entries to its data layer, which it keeps alive until then.
class TAGDataLayerCallback final : public TAGDataLayerPersistentStoreCallback {
 public:
  explicit TAGDataLayerCallback(std::shared_ptr<TAGDataLayer> dataLayer)
      : dataLayer_(std::move(dataLayer)) {}
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }
  void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override {
    dataLayer_->onKeyValuesLoaded(keyValues);
  }

 private:
  const std::shared_ptr<TAGDataLayer> dataLayer_;
};
