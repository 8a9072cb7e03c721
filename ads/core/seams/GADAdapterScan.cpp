/*
 * Keeps one registered adapter scan behind a mutex. GADSetAdapterScan replaces it, and
 * GADAvailableAdapterNames copies it under the lock, then calls the copy unlocked; an empty scan
 * gives nullopt.
 */
#include "ads/core/seams/GADAdapterScan.h"

#include "platform/foundation/Mutex.h"

namespace {

struct RegisteredScan {
  kw::Mutex mutex;
  GADAdapterScan scan KW_GUARDED_BY(mutex);
};

RegisteredScan& registeredScan() {
  static RegisteredScan registered;
  return registered;
}

}  // namespace

std::optional<std::set<std::string>> GADAvailableAdapterNames() {
  GADAdapterScan scan;
  {
    kw::MutexLock lock(registeredScan().mutex);
    // The copy lets a slow scan run without holding up GADSetAdapterScan.
    scan = registeredScan().scan;
  }
  return scan ? scan() : std::nullopt;
}

void GADSetAdapterScan(GADAdapterScan scan) {
  kw::MutexLock lock(registeredScan().mutex);
  registeredScan().scan = std::move(scan);
}
