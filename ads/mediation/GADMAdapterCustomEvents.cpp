/*
 * Bridges the mediation connector to a publisher's custom event: it resolves the "class_name"
 * credential through the class registry, builds a request snapshot of the connector's targeting,
 * and asks the event for a banner or an interstitial. Every callback from a custom event first
 * checks that it comes from the object currently held, then forwards to the connector only while
 * the connector is still alive. Failures reach the connector as errors in kErrorDomain with code
 * 1, routed to the banner or interstitial failure callback by kind. Custom event extras are stored
 * per label and looked up when a request is built.
 */
#include "ads/mediation/GADMAdapterCustomEvents.h"

#include <utility>

#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADMAdNetworkCredentials.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

// These failures are reported without a log line; the other failures go through failAndLog.
constexpr const char* kNoClassName = "No class name for the Custom Event.";
constexpr const char* kNoView = "Custom Event reported an ad without a view.";
constexpr const char* kNoAdObject = "Custom Event reported an interstitial without an ad.";

}  // namespace

// --- GADCustomEventRequest --------------------------------------------------------------------

std::shared_ptr<const GADCustomEventRequest> GADCustomEventRequest::initWithConnector(
    GADMAdNetworkConnector& connector, const std::optional<std::string>& label) {
  // Copies every targeting value at request time, so later changes on the connector do not reach a
  // custom event that has already been asked.
  std::shared_ptr<GADCustomEventRequest> request(new GADCustomEventRequest());
  request->userGender_ = connector.userGender();
  request->userBirthday_ = connector.userBirthday();
  request->userHasLocation_ = connector.userHasLocation();
  request->userLatitude_ = connector.userLatitude();
  request->userLongitude_ = connector.userLongitude();
  request->userLocationAccuracyInMeters_ = connector.userLocationAccuracyInMeters();
  request->userLocationDescription_ = connector.userLocationDescription();
  request->userKeywords_ = connector.userKeywords();
  // Additional parameters are filled only when the extras are custom event extras and a label
  // exists; otherwise they keep their default.
  auto extras = std::dynamic_pointer_cast<GADCustomEventExtras>(connector.networkExtras());
  if (extras && label) request->additionalParameters_ = extras->extrasForLabel(*label);
  request->isTesting_ = connector.testMode();
  return request;
}

// --- GADCustomEventExtras ---------------------------------------------------------------------

void GADCustomEventExtras::setExtras(const std::optional<kw::Dictionary>& extras,
                                     const std::optional<std::string>& label) {
  // A missing label logs and changes nothing.
  if (!label) {
    GADMacros::pubLog("Must specify a label for extras.");
    return;
  }
  // Present extras replace the label's entry; nullopt removes it, and removing an absent label
  // does nothing.
  if (extras) {
    extras_.insert_or_assign(*label, kw::Value(*extras));
  } else {
    extras_.erase(*label);
  }
}

std::optional<kw::Dictionary> GADCustomEventExtras::extrasForLabel(std::string_view label) const {
  auto found = extras_.find(label);
  if (found == extras_.end()) return std::nullopt;
  // An entry that is not a dictionary is treated as absent.
  const kw::Dictionary* extras = found->second.asDictionary();
  if (!extras) return std::nullopt;
  return *extras;
}

// --- GADMAdapterCustomEvents ------------------------------------------------------------------

GADMAdapterCustomEvents::~GADMAdapterCustomEvents() {
  // Clears the held custom events' delegates so they stop reporting to this adapter.
  stopBeingDelegate();
}

std::string GADMAdapterCustomEvents::adapterVersion() {
  // Reports the SDK's own version.
  return GADRequest::sdkVersion();
}

void GADMAdapterCustomEvents::initWithGADMAdNetworkConnector(
    std::weak_ptr<GADMAdNetworkConnector> connector) {
  connector_ = std::move(connector);
}

std::optional<std::string> GADMAdapterCustomEvents::credential(const char* key) const {
  // Goes through GADMStringCredential, so a missing connector or a non-text value yields nullopt.
  return GADMStringCredential(connector(), key);
}

void GADMAdapterCustomEvents::callBackToConnectorWithError(const std::string& message,
                                                           bool isInterstitial) {
  auto connector = this->connector();
  // With the connector gone, the failure is dropped silently.
  if (!connector) return;
  const kw::Error error = kw::Error::make(kErrorDomain, 1, message);
  // The kind picks the callback: interstitial attempts fail through adapterDidFailInterstitial,
  // banners through adapterDidFailAd.
  if (isInterstitial) {
    connector->adapterDidFailInterstitial(*this, error);
  } else {
    connector->adapterDidFailAd(*this, error);
  }
}

void GADMAdapterCustomEvents::failAndLog(const std::string& message, bool isInterstitial) {
  // The connector hears the failure before it is logged.
  callBackToConnectorWithError(message, isInterstitial);
  GADMacros::pubLog(message);
}

template <typename Event>
std::shared_ptr<Event> GADMAdapterCustomEvents::makeCustomEvent(bool isInterstitial) {
  const std::optional<std::string> name = credential("class_name");
  // A missing or non-text class name is reported without a log line.
  if (!name) {
    callBackToConnectorWithError(kNoClassName, isInterstitial);
    return nullptr;
  }
  // Only classes known to the registry can be made; an unregistered name fails here.
  const kw::Class* cls = kw::ClassRegistry::classNamed(*name);
  if (!cls) {
    failAndLog("Cannot find Custom Event class named " + *name + ".", isInterstitial);
    return nullptr;
  }
  // A class that declares the protocol but gives no way to make it is as good as one that
  // does not conform: nothing else may be made from a server's credentials.
  std::shared_ptr<Event> customEvent;
  if (cls->conformsToProtocol(Event::kProtocol)) customEvent = cls->create<Event>();
  if (!customEvent) {
    failAndLog("Custom Event class " + *name + " does not conform to the " + Event::kProtocol +
                   " protocol.",
               isInterstitial);
  }
  return customEvent;
}

template <typename Event, typename Ask>
void GADMAdapterCustomEvents::requestCustomEvent(std::shared_ptr<Event>& held, bool isInterstitial,
                                                 Ask ask) {
  // Holds a strong reference for the whole request, so a custom event that answers synchronously
  // cannot free this adapter while it is still running.
  auto self = weak_from_this().lock();
  auto customEvent = makeCustomEvent<Event>(isInterstitial);
  if (!customEvent) return;
  // If the connector has gone, the new custom event is dropped unheld and the earlier one stays
  // held.
  auto connector = this->connector();
  if (!connector) return;
  // The label may be nullopt; it is passed on as is and only limits the extras lookup.
  const std::optional<std::string> label = credential("label");
  auto request = GADCustomEventRequest::initWithConnector(*connector, label);
  // Held and listened to before it is asked, so that an answer inside the request counts; the
  // one it replaces is heard no more.
  if (held) held->setDelegate({});
  customEvent->setDelegate(weak_from_this());
  held = customEvent;
  // The parameter credential is read at ask time and may be nullopt.
  ask(*customEvent, credential("parameter"), label, request);
}

void GADMAdapterCustomEvents::getBannerWithSize(const GADAdSize& size) {
  // Capturing size by reference holds because the lambda runs before requestCustomEvent returns.
  requestCustomEvent(
      customEventBanner_, false,
      [&size](GADCustomEventBanner& banner, const auto& parameter, const auto& label,
              const auto& request) { banner.requestBannerAd(size, parameter, label, request); });
}

void GADMAdapterCustomEvents::getInterstitial() {
  // Interstitials take no size; the true flag routes any failure to the interstitial callback.
  requestCustomEvent(
      customEventInterstitial_, true,
      [](GADCustomEventInterstitial& interstitial, const auto& parameter, const auto& label,
         const auto& request) { interstitial.requestInterstitialAd(parameter, label, request); });
}

void GADMAdapterCustomEvents::stopBeingDelegate() {
  // Only the delegates are cleared; the custom events stay held, so a later
  // presentInterstitialFromRootViewController still reaches the interstitial.
  if (customEventBanner_) customEventBanner_->setDelegate({});
  if (customEventInterstitial_) customEventInterstitial_->setDelegate({});
}

void GADMAdapterCustomEvents::presentInterstitialFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& controller) {
  // Does nothing when no interstitial custom event is held.
  if (customEventInterstitial_) customEventInterstitial_->presentFromRootViewController(controller);
}

// --- banner callbacks -------------------------------------------------------------------------

void GADMAdapterCustomEvents::customEventBannerDidReceiveAd(
    GADCustomEventBanner& customEvent, const std::shared_ptr<kw::UIView>& view) {
  // Callbacks from a custom event that a later request replaced are ignored.
  if (!isHeldBanner(customEvent)) return;
  // Keeps the adapter alive while the connector handles the callback.
  auto self = weak_from_this().lock();
  // A received banner without a view is turned into a banner failure rather than an empty ad.
  if (!view) {
    callBackToConnectorWithError(kNoView, false);
    return;
  }
  if (auto connector = this->connector()) connector->adapterDidReceiveAdView(*this, view);
}

void GADMAdapterCustomEvents::customEventBannerDidFailAd(GADCustomEventBanner& customEvent,
                                                         const kw::Error& error) {
  if (!isHeldBanner(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterDidFailAd(*this, error);
}

void GADMAdapterCustomEvents::customEventBannerClickDidOccurInAd(
    GADCustomEventBanner& customEvent, const std::shared_ptr<kw::UIView>& view) {
  if (!isHeldBanner(customEvent)) return;
  auto self = weak_from_this().lock();
  // The click is forwarded with the custom event's view, which may be null.
  if (auto connector = this->connector()) connector->adapterClickDidOccurInBanner(*this, view);
}

void GADMAdapterCustomEvents::customEventBannerWillPresentModal(GADCustomEventBanner& customEvent) {
  if (!isHeldBanner(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterWillPresentFullScreenModal(*this);
}

void GADMAdapterCustomEvents::customEventBannerWillDismissModal(GADCustomEventBanner& customEvent) {
  if (!isHeldBanner(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterWillDismissFullScreenModal(*this);
}

void GADMAdapterCustomEvents::customEventBannerDidDismissModal(GADCustomEventBanner& customEvent) {
  if (!isHeldBanner(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterDidDismissFullScreenModal(*this);
}

void GADMAdapterCustomEvents::customEventBannerWillLeaveApplication(
    GADCustomEventBanner& customEvent) {
  if (!isHeldBanner(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterWillLeaveApplication(*this);
}

std::shared_ptr<kw::UIViewController>
GADMAdapterCustomEvents::viewControllerForPresentingModalView() {
  auto connector = this->connector();
  // No connector means no controller, so the custom event gets nullptr.
  return connector ? connector->viewControllerForPresentingModalView() : nullptr;
}

// --- interstitial callbacks -------------------------------------------------------------------

void GADMAdapterCustomEvents::customEventInterstitialDidReceiveAd(
    GADCustomEventInterstitial& customEvent, const std::shared_ptr<void>& ad) {
  if (!isHeldInterstitial(customEvent)) return;
  auto self = weak_from_this().lock();
  // A received interstitial without an ad object becomes an interstitial failure.
  if (!ad) {
    callBackToConnectorWithError(kNoAdObject, true);
    return;
  }
  if (auto connector = this->connector()) connector->adapterDidReceiveInterstitial(*this, ad);
}

void GADMAdapterCustomEvents::customEventInterstitialDidFailAd(
    GADCustomEventInterstitial& customEvent, const kw::Error& error) {
  if (!isHeldInterstitial(customEvent)) return;
  auto self = weak_from_this().lock();
  // The custom event's own error is passed through unchanged.
  if (auto connector = this->connector()) connector->adapterDidFailInterstitial(*this, error);
}

void GADMAdapterCustomEvents::customEventInterstitialWillPresent(
    GADCustomEventInterstitial& customEvent) {
  if (!isHeldInterstitial(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterWillPresentInterstitial(*this);
}

void GADMAdapterCustomEvents::customEventInterstitialWillDismiss(
    GADCustomEventInterstitial& customEvent) {
  if (!isHeldInterstitial(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterWillDismissInterstitial(*this);
}

void GADMAdapterCustomEvents::customEventInterstitialDidDismiss(
    GADCustomEventInterstitial& customEvent) {
  if (!isHeldInterstitial(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterDidDismissInterstitial(*this);
}

void GADMAdapterCustomEvents::customEventInterstitialWillLeaveApplication(
    GADCustomEventInterstitial& customEvent) {
  if (!isHeldInterstitial(customEvent)) return;
  auto self = weak_from_this().lock();
  if (auto connector = this->connector()) connector->adapterWillLeaveApplication(*this);
}
