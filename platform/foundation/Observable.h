// Observable: a value whose changes can be observed, with the old and the new value, as the
// platform's property observation delivers them.
//
// Thread-safe: any thread may get, set, observe and stop observing. Every set() notifies
// (also when the value is equal, as the platform's setters do). Observers run synchronously on
// the setting thread, in registration order, outside the observable's lock, so they may call
// back into it or take locks of their own; two threads setting at once may deliver their
// changes in either order. An observer removed while others are being notified is not called
// afterwards, unless its call has already begun on another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kw {

template <typename T>
class Observable {
 public:
  using Handler = std::function<void(const T& oldValue, const T& newValue)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    T old;
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, value);
      snapshot = observers_;
    }
    for (const auto& observer : snapshot) {
      if (observer->active.load()) observer->handler(old, value);
    }
  }

  // Registers `handler` and returns its observation. With `initial`, it is first called once
  // with old == new == the current value.
  uint64_t observe(Handler handler, bool initial = false) {
    auto observer = std::make_shared<Observer>(std::move(handler));
    T current;
    {
      std::lock_guard lock(mutex_);
      observer->id = nextId_.fetch_add(1);
      current = value_;
      if (!initial) observers_.push_back(observer);
    }
    if (!initial) return observer->id;
    observer->handler(current, current);
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
    return observer->id;
  }

  void removeObserver(uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if ((*it)->id == id) {
        (*it)->active.store(false);
        observers_.erase(it);
        return;
      }
    }
  }

  size_t observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
  }

 private:
  struct Observer {
    explicit Observer(Handler h) : handler(std::move(h)) {}
    uint64_t id = 0;
    std::atomic<bool> active{true};
    Handler handler;
  };

  mutable std::mutex mutex_;
  T value_{};
  // Unique among all observables of the type, so an observation kept past its observable (a
  // process-wide one replaced by a new one) never names another's observer.
  static inline std::atomic<uint64_t> nextId_{1};
  std::vector<std::shared_ptr<Observer>> observers_;
};

}  // namespace kw
