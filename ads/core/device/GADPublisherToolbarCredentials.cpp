/*
 * Keeps one object's copy of the toolbar credentials in step with the standard user defaults. Each
 * change takes the shared lock, updates the copy and the defaults, then synchronizes.
 */
#include "ads/core/device/GADPublisherToolbarCredentials.h"

#include "platform/device/UserDefaults.h"
#include "platform/foundation/Mutex.h"

GADPublisherToolbarCredentials::GADPublisherToolbarCredentials() {
  const kw::Value stored = kw::UserDefaults::standard().objectForKey(kDefaultsKey);
  // Any value other than a dictionary under the key leaves the credentials absent.
  if (stored.isDictionary()) credentials_ = *stored.asDictionary();
}

bool GADPublisherToolbarCredentials::hasToolbarCredentials() {
  return kw::UserDefaults::standard().objectForKey(kDefaultsKey).isDictionary();
}

kw::Mutex& GADPublisherToolbarCredentials::credentialsLock() {
  // Allocated once and never deleted, so the lock is still usable during static destruction.
  static auto* lock = new kw::Mutex();  // lives for the process
  return *lock;
}

void GADPublisherToolbarCredentials::storeCredentials(const kw::Dictionary& credentials) {
  kw::MutexLock lock(credentialsLock());
  credentials_ = credentials;
  auto& defaults = kw::UserDefaults::standard();
  defaults.setObject(kw::Value(credentials), kDefaultsKey);
  defaults.synchronize();
}

void GADPublisherToolbarCredentials::clearCredentials() {
  kw::MutexLock lock(credentialsLock());
  auto& defaults = kw::UserDefaults::standard();
  defaults.removeObjectForKey(kDefaultsKey);
  defaults.synchronize();
  // The copy is cleared only after the defaults entry is removed and synchronized.
  credentials_.reset();
}
