// Thread-safe: observers may be added, removed and notifications posted from any thread.
//
// NotificationCenter: broadcasts named notifications to observers in the process. A
// notification carries a name, an optional object (identity only: the centre never owns or
// dereferences it) and a user-info dictionary. Observers register for a name (or all names)
// and optionally one object, with a block. Delivery is synchronous on the posting thread, in
// registration order. An observer removed during a delivery is not called afterwards; one added
// during a delivery is first called by the next post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

namespace kw {

struct Notification {
  std::string name;
  const void* object = nullptr;
  Dictionary userInfo;
};

// Identifies one registration; removeObserver(token) ends it.
struct ObserverToken {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  // The process's centre, made on first use.
  static NotificationCenter& defaultCenter() { return *shared_.instance(); }
  // Tests: the next defaultCenter() is a new centre without observers. The old one is kept,
  // so references to it stay valid.
  static void resetForTesting() { shared_.resetForTesting(); }
  NotificationCenter();
  ~NotificationCenter();

  // Calls `block` for every notification whose name equals `name` (any name when nullopt) and
  // whose object is `object` (any object when nullptr).
  ObserverToken addObserver(std::optional<std::string> name, const void* object, Block block);
  // The same registration attributed to `observer`, so removeObserver(observer) ends all of
  // that observer's registrations at once.
  ObserverToken addObserver(const void* observer, std::optional<std::string> name,
                            const void* object, Block block);

  void removeObserver(ObserverToken token);
  // Ends every registration of `observer`.
  void removeObserver(const void* observer);
  // Ends `observer`'s registrations for `name` (all names when nullopt) and `object` (any when
  // nullptr).
  void removeObserver(const void* observer, const std::optional<std::string>& name,
                      const void* object);

  void post(const Notification& notification);
  void post(std::string name, const void* object = nullptr, Dictionary userInfo = {}) {
    post(Notification{std::move(name), object, std::move(userInfo)});
  }

 private:
  static Singleton<NotificationCenter> shared_;
  struct Registration;
  std::vector<std::shared_ptr<Registration>> matching(const Notification& n) const;

  mutable std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace kw
