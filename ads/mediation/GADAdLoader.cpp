/*
 * Builds and runs native ad loading. make() turns ad-type strings into native ad classes, dropping
 * duplicates, and sets up a 320x50 banner slot that reports back to the loader. Each loadRequest
 * starts its own GADAppEventAdLoader. A native response arriving on the slot goes through a
 * GADAdPreprocessor and then a GADNativeAd that loads its assets. Helpers still working are held
 * in appEventAdLoaders_, adPreprocessors_ and nativeAds_ and removed when they answer. Every
 * answer ends in deliver(), which checks the delegate again against the ad's class, or in fail().
 */
#include "ads/mediation/GADAdLoader.h"

#include <algorithm>

#include "ads/core/util/GADMacros.h"

namespace {

// Erases every element equal to `item` by pointer. An absent or null item leaves the list
// unchanged.
template <typename T>
void removeFrom(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// An unknown type string gives nullptr. The table is built on the first call.
const GADNativeAdClass* GADAdLoader::adClassForType(const std::string& type) {
  // Built once, never changed.
  static const std::map<std::string, const GADNativeAdClass*> table{
      {GADNativeAdTypeAppInstall, &GADNativeAppInstallAd::adClassInfo()},
      {GADNativeAdTypeContent, &GADNativeContentAd::adClassInfo()}};
  auto found = table.find(type);
  return found == table.end() ? nullptr : found->second;
}

std::shared_ptr<GADAdLoader> GADAdLoader::make(
    std::string adUnitID, std::weak_ptr<kw::UIViewController> rootViewController,
    const std::vector<std::string>& adTypes) {
  // Duplicates collapse but first-seen order is kept: {"1", "1", "2"} gives the content class,
  // then the app install class.
  std::vector<const GADNativeAdClass*> classes;
  for (const std::string& type : adTypes) {
    const GADNativeAdClass* adClass = adClassForType(type);
    // One bad type fails the whole call, so no loader is made at all.
    if (!adClass) {
      GADMacros::pubLog("Error: Invalid ad format requested: \"" + type + "\".");
      return nullptr;
    }
    if (std::find(classes.begin(), classes.end(), adClass) == classes.end()) {
      classes.push_back(adClass);
    }
  }
  // Plain new is used here because the constructor is private.
  std::shared_ptr<GADAdLoader> loader(new GADAdLoader());
  loader->adTypes_ = std::move(classes);
  loader->adUnitID_ = std::move(adUnitID);
  loader->rootViewController_ = std::move(rootViewController);
  loader->slot_ = GADSlot::make(kw::CGRectMake(0, 0, 320, 50));
  loader->slot_->setAdTypeAndReloadRequest(
      GADAdType::bannerAdTypeForSize(GADAdSizeFromCGSize(kw::CGSizeMake(320, 50))), false);
  // The slot is given only weak references to the loader, while the loader owns the slot.
  loader->slot_->setSlotDelegate(std::weak_ptr<GADSlotDelegate>(loader));
  loader->slot_->setAdResponseDelegate(std::weak_ptr<GADSlotAdResponseDelegate>(loader));
  loader->slot_->setAdUnitID(loader->adUnitID_);
  return loader;
}

// Clears the delegate of every helper still working and cancels the slot's pending work, so those
// helpers have no delegate to answer.
GADAdLoader::~GADAdLoader() {
  for (const auto& appEventLoader : appEventAdLoaders_) appEventLoader->setDelegate({});
  for (const auto& ad : nativeAds_) ad->setLoadingDelegate({});
  slot_->cancelPendingAndFutureActions();
}

kw::Status GADAdLoader::delegateIsValidForAdClass(const GADAdLoaderDelegate* delegate,
                                                  const GADNativeAdClass& adClass) {
  // A null delegate fails too, with the same error 3.
  if (delegate && adClass.conformsToRequiredDelegateProtocol(*delegate)) return kw::Status();
  return gad_errorWithCode(3, "Delegate does not conform to the required protocol, " +
                                  adClass.requiredDelegateProtocol + ".");
}

// Setting the same delegate again does nothing, and null clears it. Otherwise the delegate must
// pass the check for every requested class. For example, a loader made for both types with a
// content-only delegate is refused, the error is logged and the old delegate stays.
void GADAdLoader::setDelegate(const std::shared_ptr<GADAdLoaderDelegate>& delegate) {
  if (delegate == delegate_.lock()) return;
  if (!delegate) {
    delegate_.reset();
    return;
  }
  for (const GADNativeAdClass* adClass : adTypes_) {
    if (kw::Status valid = delegateIsValidForAdClass(delegate.get(), *adClass); !valid.ok()) {
      GADMacros::pubLog(valid.error().localizedDescription());
      return;
    }
  }
  delegate_ = delegate;
}

bool GADAdLoader::isRequested(const GADNativeAdClass* adClass) const {
  // A null class is never requested.
  return adClass && std::find(adTypes_.begin(), adTypes_.end(), adClass) != adTypes_.end();
}

void GADAdLoader::loadRequest(const std::shared_ptr<GADRequest>& request) {
  // Each call gets a loader of its own, so several requests can be working at once.
  auto appEventLoader = GADAppEventAdLoader::make(adUnitID_, rootViewController_, adTypes_);
  appEventLoader->setDelegate(weak_from_this());
  // Kept before it starts: its answer may come at any turn from now on.
  appEventAdLoaders_.push_back(appEventLoader);
  appEventLoader->loadRequest(request);
}

void GADAdLoader::fail(const GADRequestError& error) {
  // With no delegate the error is dropped.
  if (auto d = delegate()) d->adLoaderDidFailToReceiveAdWithError(shared_from_this(), error);
}

void GADAdLoader::deliver(const std::shared_ptr<GADNativeAd>& ad) {
  auto current = delegate();
  // The check runs again at delivery because the delegate may have changed or gone since
  // setDelegate. A missing delegate turns into fail(), which then finds no one to tell.
  if (kw::Status valid = delegateIsValidForAdClass(current.get(), *ad->adClass()); !valid.ok()) {
    fail(
        GADRequestError::errorWithCode(0, nullptr, 0, valid.error().localizedDescription(), valid));
    return;
  }
  ad->didReceiveAdForAdLoader(shared_from_this());
}

void GADAdLoader::appEventAdLoaderDidReceiveAd(const std::shared_ptr<GADAppEventAdLoader>& loader,
                                               const std::shared_ptr<GADNativeAd>& ad) {
  // The strong reference keeps the loader alive through removal and the delegate call.
  auto keep = shared_from_this();
  removeFrom(appEventAdLoaders_, loader);
  deliver(ad);
}

void GADAdLoader::appEventAdLoaderDidFailToReceiveAdWithError(
    const std::shared_ptr<GADAppEventAdLoader>& loader, const GADRequestError& error) {
  auto keep = shared_from_this();
  removeFrom(appEventAdLoaders_, loader);
  fail(error);
}

bool GADAdLoader::slotDidReceiveAd(GADSlot& slot, const std::shared_ptr<GADAd>& ad) {
  // Responses that are not native return false and are left to the slot.
  if (!ad || ad->responseType() != kGADAdResponseTypeNative) return false;
  auto preprocessor = GADAdPreprocessor::initWithAdUnitID(adUnitID_);
  // The preprocessor is held until preprocessingFinished removes it. The callback captures only
  // weak references, so a loader destroyed meanwhile drops the result.
  adPreprocessors_.push_back(preprocessor);
  std::weak_ptr<GADAdLoader> weak = weak_from_this();
  std::weak_ptr<GADAdPreprocessor> weakPreprocessor = preprocessor;
  preprocessor->preprocessNativeAdJSON(
      ad->adHTML().value_or(""),
      [weak, weakPreprocessor](const kw::Result<GADAdPreprocessor::Processed>& processed) {
        auto self = weak.lock();
        if (!self) return;
        if (processed.ok()) {
          self->preprocessingFinished(weakPreprocessor.lock(), processed.value().json,
                                      processed.value().slot);
        } else {
          // A preprocessing failure becomes a missing dictionary, which preprocessingFinished
          // reports as error 13.
          self->preprocessingFinished(weakPreprocessor.lock(), std::nullopt, nullptr);
        }
      });
  // The slot is told the ad is valid at once, before preprocessing has finished.
  slot.didReceiveValidAd();
  return true;
}

void GADAdLoader::preprocessingFinished(const std::shared_ptr<GADAdPreprocessor>& preprocessor,
                                        const std::optional<kw::Dictionary>& json,
                                        const std::shared_ptr<GADSlot>& slot) {
  auto keep = shared_from_this();
  removeFrom(adPreprocessors_, preprocessor);
  // The ad needs a dictionary, a class read from it, that class among the requested ones, and a
  // first ad object. If any is missing, the result is error 13; for example, a content response to
  // a loader made only for app install ads.
  const GADNativeAdClass* adClass =
      json ? GADNativeAd::classFromAdConfigurationDictionary(*json) : nullptr;
  auto adObject =
      json ? GADNativeAd::firstAdObjectInAdConfigurationDictionary(*json) : std::nullopt;
  std::shared_ptr<GADNativeAd> ad =
      isRequested(adClass) && adObject ? adClass->initWithDictionary(*adObject) : nullptr;
  if (!ad) {
    fail(GADRequestError::errorWithCode(13));
    return;
  }
  // The ad is held until one of the two asset callbacks removes it. loadAssets runs last, after
  // the ad has everything it needs.
  nativeAds_.push_back(ad);
  ad->setAdUnitID(adUnitID_);
  ad->setRootViewController(rootViewController_);
  ad->setLoadingDelegate(weak_from_this());
  ad->setSlot(slot);
  ad->loadAssets();
}

void GADAdLoader::nativeAdDidFinishLoadingAssets(const std::shared_ptr<GADNativeAd>& ad) {
  auto keep = shared_from_this();
  removeFrom(nativeAds_, ad);
  deliver(ad);
}

void GADAdLoader::nativeAdDidFailToLoadRequiredAssets(const std::shared_ptr<GADNativeAd>& ad) {
  auto keep = shared_from_this();
  removeFrom(nativeAds_, ad);
  // A failure of required assets is reported as error 2.
  fail(GADRequestError::errorWithCode(2));
}

void GADAdLoader::slotDidFailToReceiveAdWithError(GADSlot&,
                                                  const std::optional<GADRequestError>& error) {
  // A slot failure without an error is reported as error 11.
  fail(error ? *error : GADRequestError::errorWithCode(11));
}
