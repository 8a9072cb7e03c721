/*
 * Bridges the mediation manager and the ads core's slot. The core calls in to request, cancel,
 * resize or present, and the manager calls back through the GADMDelegate methods, which forward to
 * the slot. The bridge must be made by make(), which owns it in a shared_ptr and registers it as
 * the manager's delegate by weak pointer; requestAdWithType relies on that ownership for
 * shared_from_this. Each callback and accessor first takes the slot and does nothing, or answers
 * an empty value, when it is gone.
 */
#include "ads/mediation/GADMediationGlue.h"

#include "ads/core/slot/GADSlot.h"
#include "platform/foundation/NotificationCenter.h"

std::shared_ptr<GADMediationGlue> GADMediationGlue::make() {
  // The bridge is owned by a shared_ptr before the weak delegate is taken, because a weak_ptr can
  // only come from an owning shared_ptr.
  std::shared_ptr<GADMediationGlue> glue(new GADMediationGlue());
  glue->mediationManager_->setDelegate(std::weak_ptr<GADMDelegate>(glue));
  return glue;
}

GADMediationGlue::~GADMediationGlue() {
  // The delegate is cleared before cancelling, so the manager has no delegate while it cancels.
  mediationManager_->setDelegate({});
  mediationManager_->cancelPendingActions();
}

void GADMediationGlue::cancel() {
  // Clearing the delegate stops callbacks for this request; requestAdWithType sets the delegate
  // again.
  mediationManager_->setDelegate({});
  mediationManager_->cancel();
}

void GADMediationGlue::requestAdWithType(const std::shared_ptr<GADAdType>& type,
                                         const std::shared_ptr<GADMConfig>& config) {
  // A configuration of any other class casts to null and then fails the check as a null configured
  // type.
  mediationConfig_ = std::dynamic_pointer_cast<GADMediationConfig>(config);
  // A bridge cancelled before mediates again.
  mediationManager_->setDelegate(std::weak_ptr<GADMDelegate>(shared_from_this()));
  // On inconsistency the slot has already been told of the failure, so nothing is mediated.
  if (!hasConsistentMediationConfigForAdType(type)) return;
  mediationManager_->mediateForAdType(type, mediationConfig_);
}

void GADMediationGlue::failConsistency(int64_t code, const std::string& message) {
  if (auto slot = this->slot())
    slot->didFailToReceiveAdWithError(GADRequestError::errorWithCode(code, message), true, false);
}

// The checks run in this order: a requested type exists, a configured type exists, both are the
// same kind, and a banner's requested size is valid. For example, an interstitial requested
// against a banner configuration fails with the interstitial message. The configured banner's size
// is never compared.
bool GADMediationGlue::hasConsistentMediationConfigForAdType(
    const std::shared_ptr<GADAdType>& requested) {
  const std::shared_ptr<GADAdType> configured =
      mediationConfig_ ? mediationConfig_->adType() : nullptr;
  if (!requested) {
    failConsistency(kGADErrorInvalidRequest, "Invalid requested GADAdType: (null).");
    return false;
  }
  if (!configured) {
    failConsistency(kGADErrorMediationDataError,
                    "Invalid mediation configuration GADAdType: (null).");
    return false;
  }
  if (requested->isInterstitial() && !configured->isInterstitial()) {
    failConsistency(kGADErrorMediationInvalidAdSize,
                    "Unable to request an interstitial when mediation configuration was for " +
                        GADAdSizeToString(configured->adSize()) + ".");
    return false;
  }
  if (!requested->isInterstitial() && configured->isInterstitial()) {
    failConsistency(kGADErrorMediationInvalidAdSize,
                    "Unable to request " + GADAdSizeToString(requested->adSize()) +
                        " when mediation configuration was for an interstitial.");
    return false;
  }
  if (requested->isInterstitial()) return true;
  if (GADAdSizeIsValid(requested->adSize())) return true;
  failConsistency(
      kGADErrorMediationInvalidAdSize,
      "Unable to request ad with invalid size: " + GADAdSizeToString(requested->adSize()) + ".");
  return false;
}

bool GADMediationGlue::changeAdTypeTo(const std::shared_ptr<GADAdType>& type) {
  auto slot = this->slot();
  // Only a banner slot can change, and only to another banner type; the manager's answer is
  // returned.
  if (!slot || !type || !slot->adType() || slot->adType()->isInterstitial() ||
      type->isInterstitial())
    return false;
  return mediationManager_->changeAdTypeTo(type);
}

void GADMediationGlue::presentInterstitialFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& controller) {
  auto slot = this->slot();
  // Presenting is ignored unless the slot holds an interstitial.
  if (slot && slot->adType() && slot->adType()->isInterstitial())
    mediationManager_->presentInterstitialFromRootViewController(controller);
}

std::optional<std::string> GADMediationGlue::receivedAdapterClassName() const {
  const auto& shown = mediationManager_->receivedConnector();
  // Any missing link (no shown connector, network config or adapter class) gives nullopt.
  if (!shown || !shown->networkConfig() || !shown->networkConfig()->adapterClass())
    return std::nullopt;
  return shown->networkConfig()->adapterClass()->name();
}

std::shared_ptr<kw::UIViewController> GADMediationGlue::viewControllerForPresentingModalView() {
  auto slot = this->slot();
  auto delegate = slot ? slot->slotDelegate() : nullptr;
  return delegate ? delegate->rootViewController() : nullptr;
}

void GADMediationGlue::gadmDidReceiveAd(const std::shared_ptr<kw::UIView>& view) {
  auto slot = this->slot();
  if (!slot) return;
  // The view is handed to the slot before the ad is reported valid and loaded.
  slot->setViewForAdUsingView(view);
  slot->didReceiveValidAd();
  slot->adFinishedLoadingContent();
}

void GADMediationGlue::gadmDidReceiveInterstitial(const std::shared_ptr<void>& interstitial) {
  // The interstitial is kept even when no slot remains.
  mediatedInterstitial_ = interstitial;
  auto slot = this->slot();
  if (!slot) return;
  slot->didReceiveValidAd();
  slot->adFinishedLoadingContent();
}

void GADMediationGlue::gadmDidFailToReceiveAdWithError(const GADRequestError& error) {
  if (auto slot = this->slot()) slot->didFailToReceiveAdWithError(error, false, false);
}

void GADMediationGlue::gadmBannerAdRefreshFailedWithError(const GADRequestError& error) {
  auto slot = this->slot();
  if (!slot) return;
  // The slot is told of the auto-refresh before the content failure.
  slot->mediatedAdNetworkAutoRefreshed();
  slot->adFailedToReceiveContentWithError(error);
}

void GADMediationGlue::gadmWillPresentFullScreenModal() {
  // Posted before the slot hears of it, and posted even when there is no slot.
  kw::NotificationCenter::defaultCenter().post("kAdModalViewControllerWillPresentFullScreen");
  if (auto slot = this->slot()) slot->adWillPresentScreen();
}

void GADMediationGlue::gadmWillDismissFullScreenModal() {
  if (auto slot = this->slot()) slot->adWillDismissScreen();
}

void GADMediationGlue::gadmDidDismissFullScreenModal() {
  kw::NotificationCenter::defaultCenter().post("kAdModalViewControllerDidDismissFullScreen");
  if (auto slot = this->slot()) slot->adDidDismissScreen();
}

void GADMediationGlue::gadmWillLeaveApplication() {
  auto slot = this->slot();
  if (!slot) return;
  // A leave-application reaches the slot twice: once as the ad's event and once as caused by a
  // click.
  slot->adWillLeaveApplication();
  slot->willLeaveAppDueToClick();
}

namespace {

// A null slot or a null request both make the accessors below fall back to false, 0 or nullopt.
std::shared_ptr<GADRequest> requestOf(const std::shared_ptr<GADSlot>& slot) {
  return slot ? slot->request() : nullptr;
}

}  // namespace

bool GADMediationGlue::gadmTestMode() {
  auto request = requestOf(slot());
  return request && request->isATestDevice();
}

std::shared_ptr<GADAdNetworkExtras> GADMediationGlue::networkExtrasFor(
    const std::string& className) {
  auto request = requestOf(slot());
  return request ? request->adNetworkExtrasFor(className) : nullptr;
}

int64_t GADMediationGlue::userGender() {
  auto request = requestOf(slot());
  return request ? request->gender() : 0;
}

std::optional<kw::Date> GADMediationGlue::userBirthday() {
  auto request = requestOf(slot());
  return request ? request->birthday() : std::nullopt;
}

std::optional<GADLocation> GADMediationGlue::userLocation() {
  auto request = requestOf(slot());
  return request ? request->location() : std::nullopt;
}

std::optional<kw::Array> GADMediationGlue::userKeywords() {
  auto request = requestOf(slot());
  return request ? request->keywords() : std::nullopt;
}

std::optional<bool> GADMediationGlue::childDirectedTreatment() {
  auto request = requestOf(slot());
  return request ? request->childDirectedTreatment() : std::nullopt;
}

void GADMediationGlue::startTimingAdapter() {
  // Adapter timing lives in the slot's stats. Without a slot these calls do nothing and the two
  // parameters are nullopt.
  if (auto slot = this->slot()) slot->slotStats().startTimingAdapter();
}

void GADMediationGlue::resetTimingAdapters() {
  if (auto slot = this->slot()) slot->slotStats().resetTimingAdapters();
}

void GADMediationGlue::endTimingAdapterWithExitCode(int64_t exitCode) {
  if (auto slot = this->slot()) slot->slotStats().endTimingAdapterWithExitCode(exitCode);
}

std::optional<std::string> GADMediationGlue::adapterDurationsParameter() {
  auto slot = this->slot();
  return slot ? slot->slotStats().adapterDurationsParameter() : std::nullopt;
}

std::optional<std::string> GADMediationGlue::adapterExitCodesParameter() {
  auto slot = this->slot();
  return slot ? slot->slotStats().adapterExitCodesParameter() : std::nullopt;
}
