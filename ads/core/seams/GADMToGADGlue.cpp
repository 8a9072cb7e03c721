/*
 * Keeps the registered GADMediationClasses behind a mutex and answers the core's mediation calls
 * from a copy taken under it. install also forwards the adapter scan to GADAdapterScan, and
 * availableAdapterNames reads it from there rather than from this registry. Each helper falls back
 * when its member is empty: the inert base glue, a kGADErrorMediationAdapterError result, or a
 * null purchase delegate.
 */
#include "ads/core/seams/GADMToGADGlue.h"

#include <mutex>

#include "ads/core/public/GADRequestError.h"
#include "ads/core/seams/GADAdapterScan.h"
#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "platform/foundation/Mutex.h"

namespace {

kw::Mutex& classesMutex() {
  static kw::Mutex mutex;
  return mutex;
}

GADMediationClasses& installed() {
  static GADMediationClasses classes;
  return classes;
}

}  // namespace

// The base glue ignores requests, so with nothing registered no mediation result ever reaches the
// slot.
void GADMToGADGlue::requestAdWithType(const std::shared_ptr<GADAdType>&,
                                      const std::shared_ptr<GADMConfig>&) {}

GADMediationClasses GADMediationClasses::current() {
  kw::MutexLock lock(classesMutex());
  return installed();
}

void GADMediationClasses::install(GADMediationClasses classes) {
  kw::MutexLock lock(classesMutex());
  // The request and the application ask for adapter names without looking up here.
  GADSetAdapterScan(classes.availableAdapterNames);
  installed() = std::move(classes);
}

std::shared_ptr<GADMToGADGlue> GADMakeMediationGlue() {
  // current() returns a copy, so the registered factories run outside the registry's lock.
  auto classes = GADMediationClasses::current();
  if (classes.makeGlue) {
    // A factory that returns nullptr also gets the inert glue.
    if (auto glue = classes.makeGlue()) return glue;
  }
  return std::make_shared<GADMToGADGlue>();
}

kw::Result<std::shared_ptr<GADMConfig>> GADMConfigWithAppKey(const std::string& adUnitID,
                                                             const kw::Dictionary& configDict) {
  auto classes = GADMediationClasses::current();
  if (classes.makeConfig) return classes.makeConfig(adUnitID, configDict);
  return GADRequestError::errorWithCode(kGADErrorMediationAdapterError).error();
}

std::shared_ptr<GADInAppPurchaseDelegate> GADDefaultPurchaseFlowDelegate() {
  auto classes = GADMediationClasses::current();
  return classes.defaultPurchaseFlowDelegate ? classes.defaultPurchaseFlowDelegate() : nullptr;
}

std::optional<std::set<std::string>> GADMAdNetworkAdapter::availableAdapterNames() {
  return GADAvailableAdapterNames();
}
