// What the slot does with a fetched response of each type, how it installs the ad view, and
// the ad events it passes on to its delegates.
#include "ads/core/device/GADApplication.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/util/GADMacros.h"
#include "platform/text/Whitespace.h"

// The ad only becomes loadingAd_ here; ad_ changes through finishedLoadingAdResponse. A reload
// interval replaces the old one only when it is positive and usable, and the timer is rescheduled
// either way, even when the response then fails as no fill.
void GADSlot::processAdResponse(const std::shared_ptr<GADAd>& ad) {
  loadingAd_ = ad;
  if (ad->reloadInterval() > 0 && isUsableInterval(ad->reloadInterval()))
    reloadInterval_ = ad->reloadInterval();
  scheduleAdReloadTimer();
  if (auto custom = ad->customAdSizeString())
    newAdSize_ = adType_->isInterstitial() ? kw::CGSize{0, 0} : CGSizeFromGADAdSizeString(*custom);
  webView_->setScrollEnabled(ad->isScrollEnabled());
  // Missing HTML counts as empty, so an ad with only whitespace fails as no fill and no view is
  // installed.
  std::string html(kw::unicode::trimmedWhitespaceAndNewlines(ad->adHTML().value_or("")));
  if (html.empty()) {
    didFailToReceiveAdWithError(GADRequestError::errorWithCode(kGADErrorNoFill, request_), false,
                                false);
    return;
  }
  // An ad-network creative before this one left its own watcher on the web view; this page's
  // finished load and clicks are the banner delegate's again.
  if (!ad->hasAdNetworkJavaScript() && webViewDelegate_ != bannerWebViewDelegate_)
    setWebViewDelegate(bannerWebViewDelegate_);
  webView_->setAdDebugDialog(ad->debugDialog().value_or(""));
  willLoadAdHTMLInWebView();
  webView_->loadHTMLString(html, ad->adBaseURL().value_or(""));
  // The web view goes to the delegate as soon as loading starts, not when the page finishes.
  setViewForAdUsingView(webView_);
}

void GADSlot::processCustomRenderingAdResponse(const std::shared_ptr<GADAd>& ad) {
  auto delegate = slotDelegate();
  // Only an explicit true from the delegate selects custom rendering. The slot then adopts the ad
  // and stops reloading for good.
  if (delegate && delegate->slotShouldUseCustomRenderingForAd(*this, ad) == true) {
    // The publisher's raw-ad clicks and impressions ping this ad's URLs.
    finishedLoadingAdResponse(ad);
    reloadable_ = false;
    deactivateReloadTimer();
    return;
  }
  // An owner whose renderer could not take the ad has failed the request already.
  if (state() == GADSlotState::Failed) return;
  ad->setResponseType(1);
  processAdResponse(ad);
}

// The ad's HTML carries the mediation JSON. An unparseable body becomes an empty dictionary, so
// GADMConfigWithAppKey decides the error, and its kw::Error part is copied into the request error.
void GADSlot::processMediationAdResponse(const std::shared_ptr<GADAd>& ad) {
  willProcessMediationResponse();
  auto dictionary = GADMacros::readJsonIntoDictionary(ad->adHTML().value_or(""));
  auto config = GADMConfigWithAppKey(adUnitID_, dictionary.value_or(kw::Dictionary{}));
  if (!config.ok()) {
    GADRequestError error;
    static_cast<kw::Error&>(error) = config.error();
    didFailToReceiveAdWithError(error, false, false);
    return;
  }
  finishedLoadingAdResponse(ad);
  auto type = adType_;
  // A custom size from an earlier response overrides the banner type that is requested.
  if (!type->isInterstitial() && (newAdSize_.width != 0 || newAdSize_.height != 0))
    type = GADAdType::bannerAdTypeForSize(GADAdSizeFromCGSize(newAdSize_));
  auto mediationConfig = config.value();
  if (!mediationConfig->adType() || !mediationConfig->adType()->isValid()) {
    GADMacros::pubLog("Warning: mediated ad type is unknown or invalid. Resetting type to " +
                      type->description() + ".");
    mediationConfig->setAdType(type);
  }
  adMediationGlue_->requestAdWithType(type, mediationConfig);
  // Only banners schedule a refresh, using the mediation config's interval.
  if (!adType_->isInterstitial()) scheduleReloadTimer(mediationConfig->refreshInterval());
}

void GADSlot::finishedLoadingAdResponse(const std::shared_ptr<GADAd>& ad) {
  ad_ = ad;
  loadingAd_ = nullptr;
}

// The delegate receives the view first. A pending custom size is applied only when the delegate
// lists it as valid, and resizing is announced only when the size really differs from the current
// one.
void GADSlot::setViewForAdUsingView(const std::shared_ptr<kw::UIView>& view) {
  auto delegate = slotDelegate();
  if (delegate) delegate->slotDidReceiveAdView(*this, view);
  if (newAdSize_.width == 0 && newAdSize_.height == 0) return;
  const GADAdSize size = GADAdSizeFromCGSize(newAdSize_);
  if (delegate) {
    if (auto valid = delegate->validAdSizes();
        valid && validateAdResponseWithAdSize(size, *valid)) {
      const kw::CGSize current = CGSizeFromGADAdSize(adType_->adSize());
      if (current.width != newAdSize_.width || current.height != newAdSize_.height)
        delegate->slotWillResizeToAdSize(*this, size);
      delegate->setAdSizeAndReload(size, false);
      if (view == webView_) {
        if (auto bounds = delegate->slotBounds()) webView_->setFrame(*bounds);
      }
    }
  }
  // The pending size is cleared even when it was rejected, so it applies at most once.
  newAdSize_ = {0, 0};
}

bool GADSlot::validateAdResponseWithAdSize(const GADAdSize& size,
                                           const std::vector<GADAdSize>& validAdSizes) {
  for (const GADAdSize& valid : validAdSizes) {
    // An empty list rejects every size.
    if (GADAdSizeEqualToSize(valid, size)) return true;
  }
  return false;
}

// These forwarders do nothing when there is no ad event delegate.
void GADSlot::adFinishedLoadingContent() {
  if (auto delegate = adEventDelegate()) delegate->slotFinishedLoadingAdContent(*this);
}

void GADSlot::adFailedToReceiveContentWithError(const GADRequestError& error) {
  if (auto delegate = adEventDelegate())
    delegate->slotDidFailToLoadAdContentWithError(*this, error);
}

void GADSlot::adWillPresentScreen() {
  if (auto delegate = adEventDelegate()) delegate->slotWillPresentScreen(*this);
}

void GADSlot::adWillDismissScreen() {
  if (auto delegate = adEventDelegate()) delegate->slotWillDismissScreen(*this);
}

void GADSlot::adDidDismissScreen() {
  if (auto delegate = adEventDelegate()) delegate->slotDidDismissScreen(*this);
}

void GADSlot::adWillLeaveApplication() {
  // The click is recorded with the ad's statistics, or with null when there is no ad, before the
  // delegate hears of it.
  GADApplication::sharedApplication().willLeaveApplicationDueToClickOnAd(ad_ ? ad_->statistics()
                                                                             : nullptr);
  if (auto delegate = adEventDelegate()) delegate->slotWillLeaveApplication(*this);
}

std::shared_ptr<GADInAppPurchaseDelegate> GADSlot::inAppPurchaseDelegate() const {
  // The default purchase flow delegate wins over the slot delegate's.
  if (auto flow = GADDefaultPurchaseFlowDelegate()) return flow;
  auto delegate = slotDelegate();
  return delegate ? delegate->inAppPurchaseDelegate() : nullptr;
}

void GADSlot::didReceiveInAppPurchase(const std::shared_ptr<GADInAppPurchase>& purchase) {
  auto delegate = inAppPurchaseDelegate();
  // A missing delegate is only logged, and the purchase is then dropped.
  if (!delegate)
    GADMacros::pubLog(
        "You must set the in-app purchase delegate. Transaction cannot be completed.");
  GADRunSynchronouslyOnMainThread([&delegate, &purchase] {
    if (delegate) delegate->didReceiveInAppPurchase(purchase);
  });
}
