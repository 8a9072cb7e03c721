/*
 * Keeps the one registered GADInAppScreens in a function-local static registry, read and replaced
 * under a mutex; a later registration replaces the earlier one.
 */
#include "ads/creative/GADInAppScreens.h"

#include <utility>

#include "platform/foundation/Mutex.h"

namespace {

struct Registry {
  kw::Mutex mutex;
  std::shared_ptr<GADInAppScreens> screens KW_GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::shared_ptr<GADInAppScreens> GADInAppScreens::registered() {
  Registry& r = registry();
  kw::MutexLock lock(r.mutex);
  // Returns a shared_ptr copy, so a caller keeps the screens alive even if they are replaced
  // meanwhile.
  return r.screens;
}

void GADInAppScreens::registerScreens(std::shared_ptr<GADInAppScreens> screens) {
  Registry& r = registry();
  kw::MutexLock lock(r.mutex);
  r.screens = std::move(screens);
}
