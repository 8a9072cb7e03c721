#include "platform/device/UserDefaults.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/device/PropertyListFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace kw {
namespace {

// The values of one domain in one device root, shared by every handle that names it.
struct DomainStore {
  std::mutex mutex;
  std::string domain;
  bool loaded = false;
  bool dirty = false;
  Dictionary values;
  Dictionary registered;
};

// A domain name becomes a file name; one that could name another folder is kept in memory
// only, so no name can write outside the preferences folder.
bool isSafeDomainName(std::string_view domain) {
  return !domain.empty() && domain != "." && domain != ".." &&
         domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

// Why `values` could not be saved, or nullopt when it can. A value the file cannot carry
// (a null inside a container, a string XML cannot hold, a date out of range) would make
// every later save of its domain fail, so it is refused before it is stored.
std::optional<std::string> unsavable(const Dictionary& values) {
  Result<Data> bytes = writePropertyList(Value(values), PropertyListFormat::Xml);
  if (bytes.ok()) return std::nullopt;
  return bytes.error().localizedDescription();
}

std::string domainFilePath(std::string_view domain) {
  return preferencesDirectory() + "/" + std::string(domain) + ".plist";
}

// Loads the domain's file once. A missing or damaged file reads as empty and stays as it is.
void loadLocked(DomainStore& store) {
  if (store.loaded) return;
  store.loaded = true;
  if (!isSafeDomainName(store.domain)) return;
  Result<Value> file = readPropertyListFile(domainFilePath(store.domain));
  if (!file.ok()) return;
  if (const Dictionary* values = file.value().asDictionary()) store.values = *values;
}

bool saveLocked(DomainStore& store) {
  if (!store.dirty) return true;
  if (!isSafeDomainName(store.domain)) return false;
  if (!FileManager::createDirectory(preferencesDirectory(), true).ok()) return false;
  if (!writePropertyListFile(domainFilePath(store.domain), Value(store.values)).ok()) {
    return false;
  }
  store.dirty = false;
  return true;
}

// Stores by device root and domain. Never destroyed; unsaved changes of the current root
// are written when the process exits normally. The tests start afresh with no stores, and
// what a test left unsaved is dropped (its device root is gone).
class StoreRegistry {
 public:
  static StoreRegistry& shared() { return *shared_.instance(); }

  std::shared_ptr<DomainStore> store(std::string_view domain) {
    std::string root = DeviceRoot::path().string();
    std::lock_guard lock(mutex_);
    auto& byDomain = stores_[root];
    auto it = byDomain.find(domain);
    if (it != byDomain.end()) return it->second;
    auto created = std::make_shared<DomainStore>();
    created->domain = std::string(domain);
    byDomain.emplace(std::string(domain), created);
    return created;
  }

  void flushCurrentRoot() {
    std::string root = DeviceRoot::path().string();
    std::lock_guard lock(mutex_);
    for (auto& [domain, store] : stores_[root]) {
      std::lock_guard storeLock(store->mutex);
      saveLocked(*store);
    }
  }

 private:
  static Singleton<StoreRegistry> shared_;

  std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::shared_ptr<DomainStore>, std::less<>>> stores_;
};

constinit Singleton<StoreRegistry> StoreRegistry::shared_({
    .make =
        [] {
          static std::once_flag flushAtExit;
          std::call_once(flushAtExit,
                         [] { std::atexit([] { StoreRegistry::shared().flushCurrentRoot(); }); });
          return std::make_shared<StoreRegistry>();
        },
    .keepRetired = true,  // a call on another thread may still hold it
});

// Runs `body` with the domain's store loaded and locked.
template <typename Body>
auto withStore(std::string_view domain, Body&& body) {
  std::shared_ptr<DomainStore> store = StoreRegistry::shared().store(domain);
  std::lock_guard lock(store->mutex);
  loadLocked(*store);
  return body(*store);
}

}  // namespace

// The handle only names the domain; the values follow the current device root.
constinit Singleton<UserDefaults> UserDefaults::shared_({
    .make = [] { return std::make_shared<UserDefaults>(MainBundle::bundleIdentifier()); },
    .keepRetired = true,
});

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

std::string UserDefaults::filePath() const {
  return domainFilePath(domain_);
}

Value UserDefaults::objectForKey(std::string_view key) const {
  Value found = withStore(domain_, [&](DomainStore& store) {
    if (auto it = store.values.find(key); it != store.values.end()) return it->second;
    if (auto it = store.registered.find(key); it != store.registered.end()) return it->second;
    return Value();
  });
  if (!found.isNull()) return found;
  // The global domain: the user's languages and locale, as the device profile sets them.
  if (key == "AppleLanguages") {
    Array languages;
    for (const auto& language : DeviceProfile::current().preferredLanguages) {
      languages.emplace_back(language);
    }
    return Value(std::move(languages));
  }
  if (key == "AppleLocale") return Value(DeviceProfile::current().localeIdentifier);
  return found;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Value value = objectForKey(key);
  if (const std::string* text = value.asString()) return *text;
  if (value.isInteger() || value.isReal()) return value.stringValue();
  return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
  Value value = objectForKey(key);
  if (const Array* array = value.asArray()) return *array;
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  Value value = objectForKey(key);
  if (const Dictionary* dictionary = value.asDictionary()) return *dictionary;
  return std::nullopt;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
  return objectForKey(key).integerValue(0);
}

bool UserDefaults::boolForKey(std::string_view key) const {
  return objectForKey(key).boolValue(false);
}

double UserDefaults::doubleForKey(std::string_view key) const {
  return objectForKey(key).doubleValue(0);
}

void UserDefaults::setObject(Value value, std::string_view key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  if (auto reason = unsavable(Dictionary{{std::string(key), value}})) {
    log("UserDefaults: not storing the value for key \"" + std::string(key) + "\" in " + domain_ +
        ", it cannot be saved: " + *reason);
    return;
  }
  withStore(domain_, [&](DomainStore& store) {
    store.values.insert_or_assign(std::string(key), std::move(value));
    store.dirty = true;
  });
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  withStore(domain_, [&](DomainStore& store) {
    if (auto it = store.values.find(key); it != store.values.end()) {
      store.values.erase(it);
      store.dirty = true;
    }
  });
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  withStore(domain_, [&](DomainStore& store) {
    for (const auto& [key, value] : defaults) store.registered.insert_or_assign(key, value);
  });
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  return withStore(domain_, [](DomainStore& store) { return store.values; });
}

bool UserDefaults::synchronize() {
  return withStore(domain_, [](DomainStore& store) { return saveLocked(store); });
}

std::optional<Dictionary> UserDefaults::persistentDomainForName(std::string_view domain) {
  return withStore(domain, [&](DomainStore& store) -> std::optional<Dictionary> {
    if (store.values.empty() &&
        !(isSafeDomainName(domain) && FileManager::fileExists(domainFilePath(domain)))) {
      return std::nullopt;
    }
    return store.values;
  });
}

void UserDefaults::setPersistentDomain(const Dictionary& values, std::string_view domain) {
  if (auto reason = unsavable(values)) {
    log("UserDefaults: not replacing the domain " + std::string(domain) +
        ", it cannot be saved: " + *reason);
    return;
  }
  withStore(domain, [&](DomainStore& store) {
    store.values = values;
    store.dirty = true;
    saveLocked(store);
  });
}

void UserDefaults::removePersistentDomainForName(std::string_view domain) {
  withStore(domain, [&](DomainStore& store) {
    store.values.clear();
    store.dirty = false;
    // An unremovable file reads back as its old values; nothing here can report it.
    if (isSafeDomainName(domain)) FileManager::removeItem(domainFilePath(domain)).ignore();
  });
}

}  // namespace kw
