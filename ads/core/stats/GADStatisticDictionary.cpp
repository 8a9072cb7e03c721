/*
 * Implements a statistics dictionary whose values are touched only on one serial queue. Writes go
 * through dispatchAsyncShouldNotifyDelegate, which runs a block on statistics_ there and, when
 * asked, enqueues a notice block. Reads use sync on the queue, so they follow every write queued
 * before them. A notice block hops from the serial queue to the delegate's notification queue.
 * didFinishModifying closes writes and waits for pending notices before dropping the delegate.
 */
#include "ads/core/stats/GADStatisticDictionary.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

#include "ads/core/util/GADCategories.h"
#include "platform/foundation/Mutex.h"

// Examples: 2 + 3 gives integer 5 and 2 + 0.5 gives real 2.5. INT64_MAX + 1 saturates at the
// maximum, INT64_MIN + -1 at the minimum, and a text plus 1 gives nullopt. An overflow needs both
// operands of one sign, so b's sign picks the bound.
std::optional<kw::Value> GADAddStatisticNumbers(const kw::Value& a, const kw::Value& b) {
  auto isNumber = [](const kw::Value& v) { return v.isInteger() || v.isReal(); };
  if (!isNumber(a) || !isNumber(b)) return std::nullopt;
  if (a.isInteger() && b.isInteger()) {
    int64_t sum = 0;
    if (__builtin_add_overflow(*a.asInteger(), *b.asInteger(), &sum)) {
      sum = *b.asInteger() > 0 ? std::numeric_limits<int64_t>::max()
                               : std::numeric_limits<int64_t>::min();
    }
    return kw::Value(sum);
  }
  return kw::Value(a.doubleValue() + b.doubleValue());
}

std::shared_ptr<GADStatisticDictionary> GADStatisticDictionary::make(
    std::string queueLabel, std::weak_ptr<GADStatisticDictionaryDelegate> delegate) {
  // Plain new, because the constructor is private to make.
  return std::shared_ptr<GADStatisticDictionary>(
      new GADStatisticDictionary(std::move(queueLabel), std::move(delegate)));
}

GADStatisticDictionary::GADStatisticDictionary(
    std::string queueLabel, std::weak_ptr<GADStatisticDictionaryDelegate> delegate)
    : serialQueue_(kw::DispatchQueue::serial(std::move(queueLabel))),
      delegate_(std::move(delegate)) {}

GADStatisticDictionary::~GADStatisticDictionary() {
  if (wasDeallocated_) wasDeallocated_->store(true);
}

void GADStatisticDictionary::dispatchAsyncShouldNotifyDelegate(
    bool shouldNotifyDelegate, std::function<void(kw::Dictionary&)> block) {
  // The block captures shared_from_this, keeping the dictionary alive until queued writes run. The
  // dictionary must therefore be owned by a shared_ptr, as make ensures.
  serialQueue_->async([self = shared_from_this(), shouldNotifyDelegate, block = std::move(block)] {
    if (!self->allowDictionaryModification_) return;
    block(self->statistics_);
    // Coalescing: the flag is set when a notice is enqueued and cleared when it starts running.
    // Three notifying writes queued before it share one didUpdateStatisticDictionary; a write
    // after the clear enqueues another.
    if (shouldNotifyDelegate && !self->hasEnqueuedNotificationBlock_) {
      self->enqueueNotificationBlock();
    }
  });
}

void GADStatisticDictionary::enqueueNotificationBlock() {
  hasEnqueuedNotificationBlock_ = true;
  serialQueue_->async([self = shared_from_this()] {
    self->hasEnqueuedNotificationBlock_ = false;
    // The delegate is read here and again on the notification queue. Whichever delegate is current
    // at delivery receives the notice; if none is current, nothing is delivered.
    std::shared_ptr<GADStatisticDictionaryDelegate> target = self->delegate();
    if (!target) return;
    std::shared_ptr<kw::DispatchQueue> queue = target->notificationQueue();
    if (!queue) return;
    queue->async([self] {
      if (std::shared_ptr<GADStatisticDictionaryDelegate> current = self->delegate()) {
        current->didUpdateStatisticDictionary(self);
      }
    });
  });
}

void GADStatisticDictionary::setObject(kw::Value value, const std::string& key,
                                       bool shouldNotifyDelegate) {
  // Null values are dropped before queueing, so they neither write nor notify.
  if (value.isNull()) return;
  dispatchAsyncShouldNotifyDelegate(shouldNotifyDelegate,
                                    [value = std::move(value), key](kw::Dictionary& statistics) {
                                      statistics.insert_or_assign(key, value);
                                    });
}

std::optional<kw::Value> GADStatisticDictionary::objectForKey(const std::string& key) const {
  std::optional<kw::Value> value;
  // Waits for every write queued earlier. Calling it from a block already running on serialQueue_
  // would block forever.
  serialQueue_->sync([&] {
    if (auto it = statistics_.find(key); it != statistics_.end()) value = it->second;
  });
  return value;
}

void GADStatisticDictionary::addDecimalNumber(const kw::Value& number, const std::string& key,
                                              bool shouldNotifyDelegate) {
  dispatchAsyncShouldNotifyDelegate(shouldNotifyDelegate, [number, key](kw::Dictionary& stats) {
    auto it = stats.find(key);
    // An absent key counts as integer 0, so the first increment stores 1. A value of another kind
    // makes the sum nullopt and stays as it was.
    const kw::Value current = it == stats.end() ? kw::Value(int64_t{0}) : it->second;
    if (std::optional<kw::Value> sum = GADAddStatisticNumbers(current, number)) {
      stats.insert_or_assign(key, std::move(*sum));
    }
  });
}

void GADStatisticDictionary::incrementNumberForKey(const std::string& key,
                                                   bool shouldNotifyDelegate) {
  addDecimalNumber(kw::Value(int64_t{1}), key, shouldNotifyDelegate);
}

void GADStatisticDictionary::decrementNumberForKey(const std::string& key,
                                                   bool shouldNotifyDelegate) {
  addDecimalNumber(gad_negativeOne(), key, shouldNotifyDelegate);
}

void GADStatisticDictionary::addObject(kw::Value object, const std::string& key,
                                       bool shouldNotifyDelegate) {
  dispatchAsyncShouldNotifyDelegate(shouldNotifyDelegate,
                                    [object = std::move(object), key](kw::Dictionary& stats) {
                                      auto it = stats.find(key);
                                      if (it == stats.end()) {
                                        // An absent key gets a one-element list. A value of
                                        // another kind drops the object.
                                        stats.insert_or_assign(key, kw::Value(kw::Array{object}));
                                      } else if (kw::Array* list = it->second.asArray()) {
                                        list->push_back(object);
                                      }
                                    });
}

kw::Dictionary GADStatisticDictionary::dictionary() const {
  kw::Dictionary copy;
  serialQueue_->sync([&] { copy = statistics_; });
  return copy;
}

std::string GADStatisticDictionary::description() const {
  const kw::Dictionary values = dictionary();
  kw::Result<std::string> json = gad_JSONStringPretty(values, true);
  char head[96];
  std::snprintf(head, sizeof head,
                "<GADStatisticDictionary: %p>\nqueue: ", static_cast<const void*>(this));
  return std::string(head) + serialQueue_->label() +
         "\nstatistics: " + (json.ok() ? json.value() : kw::Value(values).description());
}

std::shared_ptr<GADStatisticDictionaryDelegate> GADStatisticDictionary::delegate() const {
  kw::MutexLock lock(delegateLock_);
  return delegate_.lock();
}

void GADStatisticDictionary::setDelegate(std::weak_ptr<GADStatisticDictionaryDelegate> delegate) {
  kw::MutexLock lock(delegateLock_);
  delegate_ = std::move(delegate);
}

void GADStatisticDictionary::didFinishModifying() {
  // Runs after every write queued ahead of it; writes queued afterwards find the flag cleared and
  // are dropped.
  serialQueue_->sync([&] { allowDictionaryModification_ = false; });
  // Any notice block enqueued by earlier writes ran before this one, so its hop is already queued.
  // The empty sync on the notification queue then waits for that delivery, which is why this must
  // not run on that queue.
  serialQueue_->sync([&] {
    std::shared_ptr<GADStatisticDictionaryDelegate> target = delegate();
    if (!target) return;
    if (std::shared_ptr<kw::DispatchQueue> queue = target->notificationQueue()) {
      queue->sync([] {});
    }
  });
  // The delegate is cleared only once pending notices are delivered.
  setDelegate({});
}
