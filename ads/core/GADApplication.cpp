#include "ads/core/GADApplication.h"

#include <mutex>

#include "ads/core/GADMAdNetworkAdapter.h"

GADApplication& GADApplication::sharedApplication() {
  static GADApplication* application = new GADApplication();
  return *application;
}

void GADApplication::runEarlyActivities() {
  static std::once_flag once;
  std::call_once(once, [] { (void)GADMAdNetworkAdapter::availableAdapterNames(); });
}
