/*
 * Loads one native ad through a hidden 320 x 50 banner. loadRequest sends a copy of the request
 * with format parameters for each ad class. The banner's creative answers with an app event whose
 * JSON becomes a native ad of a requested class, and that ad's asset load ends the work.
 * loadingBannerView_ and loadingNativeAd_ mark the current stage, and each callback compares its
 * sender with them, so callbacks from cancelled work are dropped. Every failure goes through
 * failedToLoadAdWithError, which cancels both stages before the delegate hears.
 */
#include "ads/mediation/GADAppEventAdLoader.h"

#include <algorithm>

#include "ads/core/util/GADCategories.h"
#include "ads/mediation/GADAdLoader.h"
#include "platform/dispatch/Dispatch.h"

std::shared_ptr<GADAppEventAdLoader> GADAppEventAdLoader::make(
    std::string adUnitID, std::weak_ptr<kw::UIViewController> rootViewController,
    std::vector<const GADNativeAdClass*> adTypes) {
  return std::shared_ptr<GADAppEventAdLoader>(new GADAppEventAdLoader(
      std::move(adUnitID), std::move(rootViewController), std::move(adTypes)));
}

GADAppEventAdLoader::~GADAppEventAdLoader() {
  cancel();
  delegate_.reset();
}

bool GADAppEventAdLoader::isRequested(const GADNativeAdClass* adClass) const {
  // Classes are matched by pointer, and a null class never counts as requested.
  return adClass && std::find(adTypes_.begin(), adTypes_.end(), adClass) != adTypes_.end();
}

void GADAppEventAdLoader::loadRequest(const std::shared_ptr<GADRequest>& request) {
  // A new load drops any banner or ad still in progress, so their later callbacks fail the
  // identity checks.
  cancel();
  loadingBannerView_ = ZIZBannerView::initWithAdSize(GADAdSizeFromCGSize(kw::CGSizeMake(320, 50)));
  loadingBannerView_->setAdUnitID(adUnitID_);
  loadingBannerView_->setRootViewController(rootViewController_.lock());
  loadingBannerView_->setEnableManualImpressions(true);
  loadingBannerView_->setDelegate(shared_from_this());
  loadingBannerView_->setAppEventDelegate(weak_from_this());

  kw::Array formatParameters;
  auto owner = delegate();
  // With no delegate or no ad loader, no format parameters are sent. A class whose parameters are
  // empty adds no entry.
  auto adLoader = owner ? owner->adLoaderForAppEventAdLoader(*this) : nullptr;
  for (const GADNativeAdClass* adClass : adTypes_) {
    if (!adClass || !adLoader) continue;
    kw::Dictionary parameters = adClass->requestParametersForAdLoader(adLoader);
    if (!parameters.empty()) formatParameters.emplace_back(std::move(parameters));
  }
  // The publisher's request stays as it was.
  auto copy = request ? request->copy() : GADRequest::request();
  copy->setFormatParameters(std::move(formatParameters));
  copy->setResponseType(1);
  loadingBannerView_->loadRequest(copy);
}

void GADAppEventAdLoader::cancel() {
  cancelBannerView();
  cancelNativeAd();
}

void GADAppEventAdLoader::cancelBannerView() {
  if (!loadingBannerView_) return;
  loadingBannerView_->setDelegate(nullptr);
  loadingBannerView_->setAppEventDelegate({});
  loadingBannerView_ = nullptr;
}

void GADAppEventAdLoader::cancelNativeAd() {
  if (!loadingNativeAd_) return;
  loadingNativeAd_->setLoadingDelegate({});
  loadingNativeAd_->setDelegate({});
  loadingNativeAd_ = nullptr;
}

void GADAppEventAdLoader::failedToLoadAdWithError(const std::optional<GADRequestError>& error) {
  // keep holds the loader alive through cancel and the delegate call, even if the delegate
  // releases it.
  auto keep = shared_from_this();
  cancel();
  // An empty error is reported as code 2.
  GADRequestError reported =
      error ? *error : GADRequestError::errorWithCode(2, std::string("Couldn't load ad."));
  if (auto d = delegate()) d->appEventAdLoaderDidFailToReceiveAdWithError(keep, reported);
}

void GADAppEventAdLoader::adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& banner) {
  // Receiving the banner's ad is not reported; it only starts the wait for the app event.
  if (!banner || banner != loadingBannerView_) return;
  // Only the banner that started the wait can be failed by it.
  std::weak_ptr<GADAppEventAdLoader> weak = weak_from_this();
  std::weak_ptr<GADBannerView> waitingBanner = banner;
  // If the app event arrives first, cancelBannerView clears loadingBannerView_, and this timer's
  // failure is dropped by the check in adViewDidFailToReceiveAdWithError. Example: ad at t = 0 and
  // no event gives a failure with code 5 at t = 5 s.
  kw::DispatchQueue::main()->afterSeconds(kAppEventTimeout, [weak, waitingBanner] {
    auto self = weak.lock();
    auto banner = waitingBanner.lock();
    if (!self || !banner) return;
    self->adViewDidFailToReceiveAdWithError(
        banner,
        GADRequestError::errorWithCode(5, std::string("Failed to receive ad configuration.")));
  });
}

void GADAppEventAdLoader::adViewDidFailToReceiveAdWithError(
    const std::shared_ptr<GADBannerView>& banner, const GADRequestError& error) {
  if (!banner || banner != loadingBannerView_) return;
  failedToLoadAdWithError(error);
}

void GADAppEventAdLoader::adViewDidReceiveAppEvent(const std::shared_ptr<GADBannerView>& banner,
                                                   const std::string& name,
                                                   const std::optional<std::string>& info) {
  if (!banner || banner != loadingBannerView_) return;
  std::optional<kw::Dictionary> configuration;
  // Any other event name, missing info, unparsable text or JSON that is not an object fails the
  // load with code 11.
  if (name == kNativeAdContentEvent && info) {
    auto parsed = gad_decodedJSONObjectError(*info);
    if (parsed.ok() && parsed.value().isDictionary())
      configuration = *parsed.value().asDictionary();
  }
  if (!configuration) {
    failedToLoadAdWithError(
        GADRequestError::errorWithCode(11, std::string("Received malformed ad data.")));
    return;
  }
  // The slot is read before cancelBannerView drops the banner, then handed on to the native ad.
  auto slot = loadingBannerView_->slot();
  cancelBannerView();
  loadAssetsForAdConfiguration(*configuration, slot);
}

void GADAppEventAdLoader::loadAssetsForAdConfiguration(const kw::Dictionary& configuration,
                                                       const std::shared_ptr<GADSlot>& slot) {
  const GADNativeAdClass* adClass = GADNativeAd::classFromAdConfigurationDictionary(configuration);
  auto adObject = GADNativeAd::firstAdObjectInAdConfigurationDictionary(configuration);
  // The class must be one of adTypes_, and the configuration must hold an ad object.
  if (!isRequested(adClass) || !adObject) {
    failedToLoadAdWithError(
        GADRequestError::errorWithCode(11, std::string("Received invalid ad response.")));
    return;
  }
  auto ad = adClass->initWithDictionary(*adObject);
  if (!ad) {
    failedToLoadAdWithError(
        GADRequestError::errorWithCode(11, std::string("Received malformed ad data.")));
    return;
  }
  ad->setAdUnitID(adUnitID_);
  ad->setRootViewController(rootViewController_);
  ad->setLoadingDelegate(weak_from_this());
  ad->setSlot(slot);
  // Recorded before loading, so that whatever the ad answers is heard.
  loadingNativeAd_ = ad;
  ad->loadAssets();
}

void GADAppEventAdLoader::nativeAdDidFinishLoadingAssets(const std::shared_ptr<GADNativeAd>& ad) {
  // loadingNativeAd_ is cleared before the delegate hears, so the loader is already idle and the
  // delegate may start a new load.
  if (!ad || ad != loadingNativeAd_) return;
  auto keep = shared_from_this();
  cancelNativeAd();
  if (auto d = delegate()) d->appEventAdLoaderDidReceiveAd(keep, ad);
}

void GADAppEventAdLoader::nativeAdDidFailToLoadRequiredAssets(
    const std::shared_ptr<GADNativeAd>& ad) {
  if (!ad || ad != loadingNativeAd_) return;
  failedToLoadAdWithError(
      GADRequestError::errorWithCode(2, std::string("Couldn't load native ad assets.")));
}
