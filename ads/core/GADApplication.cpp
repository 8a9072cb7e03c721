#include "ads/core/GADApplication.h"

#include <memory>
#include <mutex>

#include "ads/core/GADMAdNetworkAdapter.h"

constinit kw::Singleton<GADApplication> GADApplication::shared_({
    .make = [] { return std::shared_ptr<GADApplication>(new GADApplication()); },
    .keepRetired = true,
});

GADApplication& GADApplication::sharedApplication() {
  return *shared_.instance();
}

void GADApplication::runEarlyActivities() {
  static std::once_flag once;
  std::call_once(once, [] { (void)GADMAdNetworkAdapter::availableAdapterNames(); });
}
