/*
 * Owns one GADSlot sized to the screen and an optional full-screen screen that shows the slot's
 * web view, and it can be presented only once. make() constructs the object and then calls
 * start(), which gives the slot this object as its weak delegates and observes the web view's
 * actions. Slot events come back through toDelegate and reach the publisher's delegate on the main
 * thread. Presenting either hands off to the mediation glue or prepares the screen, counts the
 * impression and presents it; either path then marks the ad used, which blocks any later load or
 * present.
 */
#include "ads/core/public/GADInterstitial.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"

std::shared_ptr<GADInterstitial> GADInterstitial::make() {
  std::shared_ptr<GADInterstitial> interstitial(new GADInterstitial());
  // start() runs after construction because weak_from_this() yields nothing until a shared_ptr
  // owns the object.
  interstitial->start();
  return interstitial;
}

GADInterstitial::GADInterstitial()
    : slot_(GADSlot::make(GADDevice::currentDevice().standardizedScreenBounds())) {}

void GADInterstitial::start() {
  slot_->setAdType(GADAdType::interstitialAdType());
  slot_->setSlotDelegate(weak_from_this());
  slot_->setAdEventDelegate(weak_from_this());
  const auto& webView = slot_->webView();
  webView->configureAsInterstitialAdView();
  // When the creative classes provide no screen maker, viewController_ stays null, and a
  // non-mediated present only logs and returns.
  if (auto make = GADCreativeClasses::current().makeInterstitialScreen)
    viewController_ = make(slot_);
  // The observer captures a weak pointer, so the notification centre does not keep the
  // interstitial alive; a notification that arrives after destruction is dropped.
  std::weak_ptr<GADInterstitial> weak = weak_from_this();
  webActionObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
      std::string("didReceiveWebAction"), webView.get(), [weak](const kw::Notification& note) {
        if (auto self = weak.lock()) self->webAction(note);
      });
}

GADInterstitial::~GADInterstitial() {
  slot_->finishActiveViewReporting();
  if (webActionObserver_)
    kw::NotificationCenter::defaultCenter().removeObserver(*webActionObserver_);
  const auto& webView = slot_->webView();
  // The wait is synchronous, so capturing the local reference is valid for the whole call.
  GADRunSynchronouslyOnMainThread([&webView] { webView->setViewController({}); });
  slot_->cancelPendingAndFutureActions();
}

void GADInterstitial::loadRequest(std::shared_ptr<GADRequest> request) {
  // The request is stored even when the load is refused, so the usage error can carry it.
  request_ = std::move(request);
  if (hasBeenUsed_) {
    sendInterstitialUsageError();
    return;
  }
  slot_->loadRequest(request_);
}

void GADInterstitial::sendInterstitialUsageError() {
  sendInterstitialError(GADRequestError::errorWithCode(kGADErrorInterstitialAlreadyUsed, request_));
}

void GADInterstitial::sendInterstitialError(const GADRequestError& error) {
  GADMacros::pubLog(error.localizedDescription());
  slot_->didFailToReceiveAdWithError(error, false, true);
}

void GADInterstitial::webAction(const kw::Notification& notification) {
  // The navigation that loads the ad being rendered is no action of the user's: cancelling
  // on it would throw away the very ad the request is about to deliver.
  if (slot_->state() == GADSlotState::RenderingAd) return;
  auto found = notification.userInfo.find("a");
  // A message with no "a" entry counts as an ordinary navigation; among messages that carry one,
  // only "open" cancels.
  if (found == notification.userInfo.end() || found->second.stringValue() == "open")
    slot_->cancelPendingActions();
}

bool GADInterstitial::canPresentFullScreen() {
  // The used check comes first, so a spent ad reports the usage error even when it still holds a
  // valid ad.
  if (hasBeenUsed_) {
    sendInterstitialUsageError();
    return false;
  }
  if (slot_->state() != GADSlotState::ValidAd) {
    GADMacros::pubLog("Cannot present interstitial. It is not ready.");
    return false;
  }
  return true;
}

void GADInterstitial::presentFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& root) {
  if (!canPresentFullScreen()) return;
  if (slot_->isMediating()) {
    if (!root) {
      GADMacros::pubLog("No UIViewController supplied to the ad. Cannot continue.");
      return;
    }
    // On this path the root is only null-checked and is not asked whether it can present now.
    slot_->adMediationGlue()->presentInterstitialFromRootViewController(root);
    hasPresentedFullScreen();
    return;
  }
  // A root that cannot present (none, or one already showing something) changes nothing: the
  // impression is not counted and the ad stays usable.
  if (!viewController_ || !viewController_->canPresentFromRootViewController(root)) {
    GADMacros::pubLog(root ? "The root view controller cannot present the interstitial now."
                           : "No UIViewController supplied to the ad. Cannot continue.");
    return;
  }
  // The orientation mask falls back to 0 when the slot holds no ad, and the impression is counted
  // before the screen appears.
  slot_->webView()->setDelegate({});
  auto ad = slot_->ad();
  viewController_->prepareForPresentation(ad ? ad->supportedOrientations() : 0, slot_);
  slot_->didMakeAdImpression();
  viewController_->presentFromRootViewController(root);
  // The screen is dropped once shown, so this ad has no screen to present again.
  viewController_ = nullptr;
  hasPresentedFullScreen();
}

std::optional<kw::Dictionary> GADInterstitial::coordinatesOfContentInScreen(
    const kw::UIScreen& screen) {
  const auto& webView = slot_->webView();
  if (!webView) return std::nullopt;
  return GADViewUtilities::positionOfView(*webView, screen);
}

void GADInterstitial::toDelegate(
    const std::function<void(GADInterstitialDelegate&, const std::shared_ptr<GADInterstitial>&)>&
        call) {
  // Holding a strong self keeps the interstitial alive while the delegate runs, even if the
  // publisher releases it during the callback.
  auto self = shared_from_this();
  GADRunSynchronouslyOnMainThread([&] {
    // The delegate is locked inside the main-thread block, so one released in the meantime is
    // simply skipped.
    if (auto delegate = delegate_.lock()) call(*delegate, self);
  });
}

void GADInterstitial::slotFinishedLoadingAdContent(GADSlot&) {
  toDelegate([](auto& d, const auto& self) { d.interstitialDidReceiveAd(self); });
}

void GADInterstitial::slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError& error) {
  toDelegate([&error](auto& d, const auto& self) {
    d.interstitialDidFailToReceiveAdWithError(self, error);
  });
}

void GADInterstitial::slotWillPresentScreen(GADSlot&) {
  toDelegate([](auto& d, const auto& self) { d.interstitialWillPresentScreen(self); });
}

void GADInterstitial::slotWillDismissScreen(GADSlot&) {
  toDelegate([](auto& d, const auto& self) { d.interstitialWillDismissScreen(self); });
}

void GADInterstitial::slotDidDismissScreen(GADSlot&) {
  toDelegate([](auto& d, const auto& self) { d.interstitialDidDismissScreen(self); });
}

void GADInterstitial::slotWillLeaveApplication(GADSlot&) {
  toDelegate([](auto& d, const auto& self) { d.interstitialWillLeaveApplication(self); });
}
