// Not thread-safe: an Observable belongs to one thread (or is guarded by its owner), like Value.
//
// Observable: a value whose changes can be observed, with the old and the new value, as the
// platform's property observation delivers them. Every set() notifies (also when the value is
// equal, as the platform's setters do); observers run synchronously in registration order. An
// observer removed while others are being notified is not called afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kw {

template <typename T>
class Observable {
 public:
  using Handler = std::function<void(const T& oldValue, const T& newValue)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }

  void set(T value) {
    T old = std::exchange(value_, std::move(value));
    // Observers may add or remove observers, or set again: iterate over a snapshot.
    auto snapshot = observers_;
    for (const auto& observer : snapshot) {
      if (observer->active) observer->handler(old, value_);
    }
  }

  // Registers `handler`; with `initial`, it is called once at once with old == new.
  uint64_t observe(Handler handler, bool initial = false) {
    auto observer = std::make_shared<Observer>(Observer{nextId_++, true, std::move(handler)});
    observers_.push_back(observer);
    if (initial) observer->handler(value_, value_);
    return observer->id;
  }

  void removeObserver(uint64_t id) {
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if ((*it)->id == id) {
        (*it)->active = false;
        observers_.erase(it);
        return;
      }
    }
  }

  size_t observerCount() const { return observers_.size(); }

 private:
  struct Observer {
    uint64_t id;
    bool active;
    Handler handler;
  };
  T value_{};
  uint64_t nextId_ = 1;
  std::vector<std::shared_ptr<Observer>> observers_;
};

}  // namespace kw
