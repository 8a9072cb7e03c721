/*
 * Delivers notifications to registered blocks. Each registration is held by shared_ptr in a list
 * guarded by mutex_; post copies the matching registrations under the lock, releases it, and then
 * calls each block whose active flag is still set. Removal both erases a registration and clears
 * that flag, so a delivery already in progress skips it from then on. Tokens carry an id taken
 * from a counter under the lock.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace kw {

struct NotificationCenter::Registration {
  uint64_t id;
  const void* observer;
  std::optional<std::string> name;
  const void* object;
  Block block;
  // Cleared on removal so a delivery already holding this registration skips it.
  std::atomic<bool> active{true};

  bool matches(const Notification& n) const {
    // An unset name or a null object matches any notification; a set one must be equal.
    return (!name || *name == n.name) && (!object || object == n.object);
  }
};

constinit Singleton<NotificationCenter> NotificationCenter::shared_({
    .make = [] { return std::make_shared<NotificationCenter>(); },
    .keepRetired = true,  // observers may still remove themselves from it
});

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name, const void* object,
                                              Block block) {
  // Registers with a null observer, so this registration can be removed only by its token.
  return addObserver(nullptr, std::move(name), object, std::move(block));
}

ObserverToken NotificationCenter::addObserver(const void* observer, std::optional<std::string> name,
                                              const void* object, Block block) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = std::move(name);
  registration->object = object;
  registration->block = std::move(block);
  std::lock_guard<std::mutex> lock(mutex_);
  // The id comes from a counter under the lock, so tokens from one center never repeat.
  registration->id = nextId_++;
  registrations_.push_back(registration);
  return ObserverToken{registration->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->id != token.id) return false;
    r->active.store(false);
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer) {
  removeObserver(observer, std::nullopt, nullptr);
}

void NotificationCenter::removeObserver(const void* observer,
                                        const std::optional<std::string>& name,
                                        const void* object) {
  if (!observer) return;  // anonymous block registrations are removed by token only
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    // An unset name or a null object in the request removes the observer's registrations with any
    // name or object.
    bool match =
        r->observer == observer && (!name || r->name == name) && (!object || r->object == object);
    if (match) r->active.store(false);
    return match;
  });
}

// Returns a snapshot; the shared_ptr copies keep each registration alive through delivery even if
// it is removed meanwhile.
std::vector<std::shared_ptr<NotificationCenter::Registration>> NotificationCenter::matching(
    const Notification& n) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Registration>> result;
  for (const auto& r : registrations_) {
    if (r->matches(n)) result.push_back(r);
  }
  return result;
}

void NotificationCenter::post(const Notification& notification) {
  // Blocks run without the lock, so they may post, add and remove observers.
  for (const auto& r : matching(notification)) {
    // A registration removed by an earlier block of this same post is skipped here.
    if (r->active.load()) r->block(notification);
  }
}

}  // namespace kw
