#include "ads/core/device/GADPublisherToolbarCredentials.h"

#include "platform/device/UserDefaults.h"

GADPublisherToolbarCredentials::GADPublisherToolbarCredentials() {
  const kw::Value stored = kw::UserDefaults::standard().objectForKey(kDefaultsKey);
  if (stored.isDictionary()) credentials_ = *stored.asDictionary();
}

bool GADPublisherToolbarCredentials::hasToolbarCredentials() {
  return kw::UserDefaults::standard().objectForKey(kDefaultsKey).isDictionary();
}

std::mutex& GADPublisherToolbarCredentials::credentialsLock() {
  static auto* lock = new std::mutex();  // lives for the process
  return *lock;
}

void GADPublisherToolbarCredentials::storeCredentials(const kw::Dictionary& credentials) {
  std::lock_guard lock(credentialsLock());
  credentials_ = credentials;
  auto& defaults = kw::UserDefaults::standard();
  defaults.setObject(kw::Value(credentials), kDefaultsKey);
  defaults.synchronize();
}

void GADPublisherToolbarCredentials::clearCredentials() {
  std::lock_guard lock(credentialsLock());
  auto& defaults = kw::UserDefaults::standard();
  defaults.removeObjectForKey(kDefaultsKey);
  defaults.synchronize();
  credentials_.reset();
}
