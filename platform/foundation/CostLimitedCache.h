// CostLimitedCache: a thread-safe key-value cache bounded by the total cost of its entries,
// as the platform's object caches are. Each entry is stored with a cost the caller computes
// (bytes, usually); when the total passes the limit the least recently used entries go until
// it fits again. An entry whose own cost is above the limit is not kept at all. A cache may
// drop any entry at any time, so callers treat a miss as "compute it again".
//
// Thread-safe: every operation takes the cache's own lock; values are copied in and out.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kw {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class CostLimitedCache {
 public:
  explicit CostLimitedCache(size_t totalCostLimit) : totalCostLimit_(totalCostLimit) {}
  CostLimitedCache(const CostLimitedCache&) = delete;
  CostLimitedCache& operator=(const CostLimitedCache&) = delete;

  // The value under `key` (which becomes the most recently used), or nullopt.
  std::optional<Value> get(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->value;
  }

  // Stores `value` under `key`, replacing what was there, then evicts the least recently
  // used entries until the total cost is within the limit. A cost above the limit stores
  // nothing (and forgets the key's old value).
  void set(const Key& key, Value value, size_t cost) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked(key);
    if (cost > totalCostLimit_) return;
    entries_.push_front(Entry{key, std::move(value), cost});
    index_.emplace(key, entries_.begin());
    totalCost_ += cost;
    while (totalCost_ > totalCostLimit_ && !entries_.empty()) {
      eraseLocked(entries_.back().key);
    }
  }

  void remove(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked(key);
  }

  void removeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    index_.clear();
    entries_.clear();
    totalCost_ = 0;
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  size_t totalCost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalCost_;
  }
  size_t totalCostLimit() const { return totalCostLimit_; }

 private:
  struct Entry {
    Key key;
    Value value;
    size_t cost;
  };
  using Entries = std::list<Entry>;

  void eraseLocked(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    totalCost_ -= found->second->cost;
    entries_.erase(found->second);
    index_.erase(found);
  }

  const size_t totalCostLimit_;
  mutable std::mutex mutex_;
  Entries entries_;  // most recently used first
  std::unordered_map<Key, typename Entries::iterator, Hash> index_;
  size_t totalCost_ = 0;
};

}  // namespace kw
