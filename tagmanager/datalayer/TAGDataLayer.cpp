#include "tagmanager/datalayer/TAGDataLayer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/resource/TAGResourceUtil.h"
#include "tagmanager/resource/TAGTypes.h"
#include "tagmanager/support/TAGLog.h"

static_assert(TAGDataLayer::kMaxNesting == TAGResourceUtil::kMaxValueDepth,
              "an entry nests as deep as a container's values may");

namespace {

std::vector<std::string_view> splitAtDots(std::string_view key) {
  std::vector<std::string_view> components;
  size_t start = 0;
  for (;;) {
    const size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      components.push_back(key.substr(start));
      return components;
    }
    components.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

size_t componentsOf(std::string_view key) {
  return static_cast<size_t>(std::count(key.begin(), key.end(), '.')) + 1;
}

// Where a value sits decides how its maps' keys nest. Above the first list a saved entry is
// flattened into dotted keys, which the replay expands: a key nests a level per part. A list is
// kept whole, in the model and in the saved entry alike, so below it every map is one level.
enum class Below { Maps, List };

// True when `value`, found `levels` levels down, reaches deeper than the bound. Each call goes
// at least one level further down than its caller, so the recursion stops a level past the
// bound, however deep the value is.
bool reachesTooDeep(const kw::Value& value, size_t levels, Below below) {
  if (levels > TAGDataLayer::kMaxNesting) return true;
  if (const kw::Array* list = value.asArray()) {
    if (levels + 1 > TAGDataLayer::kMaxNesting) return true;
    return std::any_of(list->begin(), list->end(), [&](const kw::Value& item) {
      return reachesTooDeep(item, levels + 1, Below::List);
    });
  }
  if (const kw::Dictionary* map = value.asDictionary()) {
    if (map->empty()) return levels + 1 > TAGDataLayer::kMaxNesting;
    return std::any_of(map->begin(), map->end(), [&](const auto& entry) {
      const size_t keyLevels = below == Below::List ? 1 : componentsOf(entry.first);
      return reachesTooDeep(entry.second, levels + keyLevels, below);
    });
  }
  return false;
}

void logNestingTooDeep(std::string_view key) {
  constexpr size_t kShownLength = 32;
  std::string shown(key.substr(0, kShownLength));
  if (key.size() > kShownLength) shown += "...";
  TAGLog::warning("Ignoring a data layer value nested deeper than " +
                  std::to_string(TAGDataLayer::kMaxNesting) + " levels: " + shown);
}

// True, after a logged warning, when the entry would nest too deep to be taken in.
bool refuseNestingTooDeep(std::string_view key, const kw::Value& value) {
  if (!TAGDataLayer::nestsTooDeep(key, value)) return false;
  logNestingTooDeep(key);
  return true;
}

bool isRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches "^(\d+)\s*([smhd]?)$" over the whole text; "$" also matches before a line end
// that closes the text. Gives the digits and the unit (0 for none).
bool matchLifetime(std::string_view text, std::string_view& digits, char& unit) {
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0) return false;
  digits = text.substr(0, i);
  std::string_view rest = text.substr(i);
  auto atEnd = [](std::string_view tail) {
    return tail.empty() || tail == "\n" || tail == "\r" || tail == "\r\n";
  };
  // \s* is greedy but gives back: try every split of the blanks.
  for (size_t blanks = 0;; ++blanks) {
    std::string_view tail = rest.substr(blanks);
    if (atEnd(tail)) {
      unit = 0;
      return true;
    }
    if (tail[0] == 's' || tail[0] == 'm' || tail[0] == 'h' || tail[0] == 'd') {
      if (atEnd(tail.substr(1))) {
        unit = tail[0];
        return true;
      }
    }
    if (blanks >= rest.size() || !isRegexSpace(rest[blanks])) return false;
  }
}

int64_t multiplierOf(char unit) {
  switch (unit) {
    case 's':
      return 1000;
    case 'm':
      return 60 * 1000;
    case 'h':
      return 60 * 60 * 1000;
    case 'd':
      return 24 * 60 * 60 * 1000;
    default:
      return 1;
  }
}

// RAII: the depth of a push and the lock's owner are restored however the push ends.
class PushDepthScope {
 public:
  PushDepthScope(int64_t& depth, std::atomic<std::thread::id>& owner)
      : depth_(depth), owner_(owner) {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  }
  ~PushDepthScope() {
    if (--depth_ == 0) owner_.store(std::thread::id());
  }
  PushDepthScope(const PushDepthScope&) = delete;
  PushDepthScope& operator=(const PushDepthScope&) = delete;

 private:
  int64_t& depth_;
  std::atomic<std::thread::id>& owner_;
};

// The pushes a thread holds back, in the order asked for, and how many holds it is inside.
struct HeldPushes {
  int depth = 0;
  std::vector<std::function<void()>> work;
};

HeldPushes& heldPushes() {
  thread_local HeldPushes held;
  return held;
}

}  // namespace

TAGDataLayer::PushHold::PushHold() {
  ++heldPushes().depth;
}

void TAGDataLayer::PushHold::release() {
  if (!held_) return;
  held_ = false;
  HeldPushes& held = heldPushes();
  if (--held.depth > 0) return;
  // Made one by one from a list of their own: a held push may evaluate (its listeners), hold
  // and release again on this thread.
  std::vector<std::function<void()>> work = std::move(held.work);
  held.work.clear();
  for (const std::function<void()>& push : work) {
    try {
      push();
    } catch (const std::exception& exception) {
      TAGLog::error(std::string("A push held back during an evaluation failed: ") +
                    exception.what());
    } catch (...) {
      // Nothing may leave a hold's release: it runs in destructors.
      TAGLog::error("A push held back during an evaluation failed: unknown exception");
    }
  }
}

bool TAGDataLayer::holdsBack() const {
  return heldPushes().depth > 0 && pushThread_.load() != std::this_thread::get_id();
}

void TAGDataLayer::holdBack(std::function<void()> work) {
  heldPushes().work.push_back(std::move(work));
}

TAGDataLayer::TAGDataLayer(std::shared_ptr<TAGDataLayerPersistentStore> store)
    : persistentStore_(std::move(store)) {}

std::shared_ptr<TAGDataLayer> TAGDataLayer::init() {
  return initWithPersistentStore(std::make_shared<TAGNoopDataLayerPersistentStore>());
}

std::shared_ptr<TAGDataLayer> TAGDataLayer::initWithPersistentStore(
    std::shared_ptr<TAGDataLayerPersistentStore> store) {
  auto dataLayer = std::make_shared<TAGDataLayer>(std::move(store));
  dataLayer->loadSavedMaps();
  return dataLayer;
}

void TAGDataLayer::loadSavedMaps() {
  persistentStore_->loadSaved(std::make_shared<TAGDataLayerCallback>(shared_from_this()));
}

void TAGDataLayer::push(const kw::Dictionary& update) {
  // Checked before anything copies the update: copying a level takes a stack frame.
  if (std::optional<kw::Dictionary> accepted = withoutEntriesNestingTooDeep(update)) {
    if (!accepted->empty()) pushWithinBound(*accepted);
    return;
  }
  pushWithinBound(update);
}

void TAGDataLayer::pushWithinBound(const kw::Dictionary& update) {
  if (holdsBack()) {
    holdBack([self = shared_from_this(), update] { self->pushWithinBound(update); });
    return;
  }
  // A thread already inside a push (a listener, the replay's own listeners included) never
  // waits: the replay it would wait for is running below it on its own stack.
  if (!persistentStoreLoaded_.load() && pushThread_.load() != std::this_thread::get_id()) {
    kw::UniqueLock lock(persistentStoreLoadingLock_);
    lock.wait(persistentStoreLoadingCondition_, [this] { return persistentStoreLoaded_.load(); });
  }
  pushWithoutWaitingForSaved(update);
}

void TAGDataLayer::pushValue(const kw::Value& value, std::string_view key) {
  if (refuseNestingTooDeep(key, value)) return;
  pushWithinBound(expandKey(key, value));
}

bool TAGDataLayer::nestsTooDeep(std::string_view key, const kw::Value& value) {
  return reachesTooDeep(value, componentsOf(key), Below::Maps);
}

bool TAGDataLayer::keyNestsTooDeep(std::string_view key) {
  return componentsOf(key) > kMaxNesting;
}

std::optional<kw::Dictionary> TAGDataLayer::withoutEntriesNestingTooDeep(
    const kw::Dictionary& update) {
  std::vector<const std::string*> refused;
  for (const auto& [key, value] : update) {
    if (nestsTooDeep(key, value)) refused.push_back(&key);
  }
  if (refused.empty()) return std::nullopt;
  kw::Dictionary accepted;
  auto next = refused.begin();
  for (const auto& entry : update) {
    if (next != refused.end() && *next == &entry.first) {
      logNestingTooDeep(entry.first);
      ++next;
    } else {
      accepted.insert(entry);
    }
  }
  return accepted;
}

void TAGDataLayer::pushWithoutWaitingForSaved(const kw::Dictionary& update) {
  kw::RecursiveMutexLock lock(pushLock_);
  updateQueue_.push_front(update);
  const bool outermost = pushDepth_ == 0;
  PushDepthScope depth(pushDepth_, pushThread_);
  if (outermost) processQueuedUpdates();
  // A nested push is saved now, before its update is processed; the outermost push after
  // every queued update.
  savePersistentlyIfNeeded(update);
}

void TAGDataLayer::processQueuedUpdates() {
  int count = 0;
  while (!updateQueue_.empty()) {
    kw::Dictionary update = std::move(updateQueue_.back());
    updateQueue_.pop_back();
    processUpdate(update);
    if (++count == kMaxUpdatesPerPush) {
      updateQueue_.clear();
      kw::raise("TAGListenerPushLoop", "Seems like an infinite loop of pushing to the data layer?");
    }
  }
}

void TAGDataLayer::processUpdate(const kw::Dictionary& update) {
  {
    kw::MutexLock lock(modelLock_);
    for (const auto& [key, value] : update) mergeMap(expandKey(key, value), model_);
    mergedUpdateCount_.fetch_add(1, std::memory_order_release);
  }
  notifyListeners(update);
}

void TAGDataLayer::notifyListeners(const kw::Dictionary& update) {
  std::vector<std::shared_ptr<TAGDataLayerListener>> listeners;
  {
    kw::MutexLock lock(listenersLock_);
    listeners.assign(listeners_.begin(), listeners_.end());
  }
  for (const auto& listener : listeners) listener->changed(update);
}

void TAGDataLayer::mergeMap(const kw::Dictionary& from, kw::Dictionary& target) {
  for (const auto& [key, value] : from) {
    if (const kw::Array* list = value.asArray()) {
      kw::Value& slot = target[key];
      if (!slot.isArray()) slot = kw::Value(kw::Array{});
      mergeList(*list, *slot.asArray());
    } else if (const kw::Dictionary* map = value.asDictionary()) {
      kw::Value& slot = target[key];
      if (!slot.isDictionary()) slot = kw::Value(kw::Dictionary{});
      mergeMap(*map, *slot.asDictionary());
    } else {
      target.insert_or_assign(key, value);
    }
  }
}

void TAGDataLayer::mergeList(const kw::Array& from, kw::Array& target) {
  if (target.size() < from.size()) target.resize(from.size());  // padded with null
  for (size_t i = 0; i < from.size(); ++i) {
    const kw::Value& element = from[i];
    if (const kw::Array* list = element.asArray()) {
      if (!target[i].isArray()) target[i] = kw::Value(kw::Array{});
      mergeList(*list, *target[i].asArray());
    } else if (const kw::Dictionary* map = element.asDictionary()) {
      if (!target[i].isDictionary()) target[i] = kw::Value(kw::Dictionary{});
      mergeMap(*map, *target[i].asDictionary());
    } else {
      target[i] = element;
    }
  }
}

kw::Dictionary TAGDataLayer::expandKey(std::string_view key, kw::Value value) {
  const std::vector<std::string_view> components = splitAtDots(key);
  for (size_t i = components.size() - 1; i > 0; --i) {
    kw::Dictionary inner;
    inner.emplace(std::string(components[i]), std::move(value));
    value = kw::Value(std::move(inner));
  }
  kw::Dictionary outer;
  outer.emplace(std::string(components[0]), std::move(value));
  return outer;
}

std::optional<kw::Value> TAGDataLayer::get(std::string_view key) const {
  kw::MutexLock lock(modelLock_);
  const kw::Dictionary* map = &model_;
  const kw::Value* current = nullptr;
  for (std::string_view component : splitAtDots(key)) {
    if (current) {
      map = current->asDictionary();
      if (!map) return std::nullopt;
    }
    auto it = map->find(component);
    if (it == map->end()) return std::nullopt;
    if (it->second.isNull()) return kw::Value();
    current = &it->second;
  }
  return *current;
}

void TAGDataLayer::registerListener(std::shared_ptr<TAGDataLayerListener> listener) {
  kw::MutexLock lock(listenersLock_);
  listeners_.insert(std::move(listener));
}

void TAGDataLayer::unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener) {
  kw::MutexLock lock(listenersLock_);
  listeners_.erase(listener);
}

void TAGDataLayer::clearPersistentKeysWithPrefix(const std::string& prefix) {
  if (holdsBack()) {
    holdBack([self = shared_from_this(), prefix] { self->clearPersistentKeysWithPrefix(prefix); });
    return;
  }
  kw::Dictionary update;
  update.emplace(prefix, kw::Value());
  push(update);
  persistentStore_->clearKeysWithPrefix(prefix);
}

void TAGDataLayer::onKeyValuesLoaded(const std::vector<TAGKeyValue>& keyValues) {
  // The data layer becomes loaded however the replay ends: pushes waiting for it would
  // otherwise wait for ever.
  struct MarkLoaded {
    TAGDataLayer& dataLayer;
    ~MarkLoaded() {
      kw::MutexLock lock(dataLayer.persistentStoreLoadingLock_);
      dataLayer.persistentStoreLoaded_.store(true);
      dataLayer.persistentStoreLoadingCondition_.notify_all();
    }
  } markLoaded{*this};
  for (const TAGKeyValue& keyValue : keyValues) {
    if (refuseNestingTooDeep(keyValue.key(), keyValue.value())) continue;
    // A listener that throws here has no pusher to reach: it is logged and the replay goes
    // on with the next value.
    try {
      pushWithoutWaitingForSaved(expandKey(keyValue.key(), keyValue.value()));
    } catch (const std::exception& exception) {
      TAGLog::warning("Replaying saved value " + keyValue.key() +
                      " threw an exception: " + exception.what());
    }
  }
}

std::string TAGDataLayer::description(const kw::Value& value) {
  // The null object prints as "<null>", as the platform describes it.
  return value.isNull() ? std::string("<null>") : value.description();
}

const kw::Value* TAGDataLayer::getLifetimeObject(const kw::Dictionary& update) {
  auto duz = update.find("duz");
  if (duz == update.end() || !duz->second.isDictionary()) return nullptr;
  const kw::Dictionary& inner = *duz->second.asDictionary();
  auto lifetime = inner.find("lifetime");
  if (lifetime == inner.end()) return nullptr;
  return &lifetime->second;
}

std::optional<int64_t> TAGDataLayer::parseLifetime(const kw::Value& lifetime) {
  const std::string text = description(lifetime);
  std::string_view digits;
  char unit = 0;
  if (!matchLifetime(text, digits, unit)) {
    TAGLog::info("unknown lifetime: " + text);
    return std::nullopt;
  }
  TAGObject number = TAGTypes::numberWithString(digits);
  if (!number) {
    TAGLog::warning("illegal number in lifetime value: " + text);
    return std::nullopt;
  }
  const int64_t multiplier = multiplierOf(unit);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (const int64_t* integer = number->asInteger()) {
    if (*integer <= 0) {
      TAGLog::warning("non-positive lifetime: " + text);
      return std::nullopt;
    }
    int64_t product = 0;
    if (__builtin_mul_overflow(*integer, multiplier, &product)) return kMax;
    return product;
  }
  // Digits beyond the 64-bit range read as a real.
  const double real = number->doubleValue();
  if (!(real > 0)) {
    TAGLog::warning("non-positive lifetime: " + text);
    return std::nullopt;
  }
  const double product = real * static_cast<double>(multiplier);
  if (product >= 9223372036854775807.0) return kMax;
  return static_cast<int64_t>(product);
}

namespace {

void flattenMapHelper(const kw::Dictionary& map, const std::string& keyPrefix,
                      std::vector<TAGKeyValue>& accum) {
  for (const auto& [key, value] : map) {
    const std::string fullKey = keyPrefix.empty() ? key : keyPrefix + "." + key;
    if (const kw::Dictionary* inner = value.asDictionary()) {
      flattenMapHelper(*inner, fullKey, accum);
    } else if (fullKey != "duz.lifetime") {
      accum.emplace_back(fullKey, value);
    }
  }
}

}  // namespace

std::vector<TAGKeyValue> TAGDataLayer::flattenMap(const kw::Dictionary& map) {
  std::vector<TAGKeyValue> accum;
  flattenMapHelper(map, "", accum);
  return accum;
}

void TAGDataLayer::savePersistentlyIfNeeded(const kw::Dictionary& update) {
  const kw::Value* lifetimeObject = getLifetimeObject(update);
  if (!lifetimeObject) return;
  std::optional<int64_t> lifetime = parseLifetime(*lifetimeObject);
  if (!lifetime) return;
  persistentStore_->saveKeyValues(flattenMap(update), static_cast<uint64_t>(*lifetime));
}
