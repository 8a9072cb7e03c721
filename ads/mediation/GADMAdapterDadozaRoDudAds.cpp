/*
 * Serves a waterfall slot from the SDK's own banner and interstitial classes. Each request is
 * built afresh from the connector's targeting, the publisher's extras, the credentials and the
 * network configuration, and the inner ad is wired back to this adapter as its delegate. The inner
 * ad's callbacks are forwarded to the connector while it is alive. stopBeingDelegate and the
 * destructor detach from the inner ads; stopBeingDelegate also cancels their pending work.
 */
#include "ads/mediation/GADMAdapterDadozaRoDudAds.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMAdNetworkConnectorBase.h"
#include "ads/mediation/GADMediationGlue.h"

namespace {

// Null when the connector is not a GADMAdNetworkConnectorBase, which turns off every lookup that
// needs the manager or the configs.
const GADMAdNetworkConnectorBase* connectorBase(const std::shared_ptr<GADMAdNetworkConnector>& c) {
  return dynamic_cast<const GADMAdNetworkConnectorBase*>(c.get());
}

}  // namespace

GADMAdapterDadozaRoDudAds::~GADMAdapterDadozaRoDudAds() {
  if (banner_) banner_->setDelegate(nullptr);
  if (interstitial_) interstitial_->setDelegate({});
}

std::string GADMAdapterDadozaRoDudAds::adapterVersion() {
  return GADRequest::sdkVersion();
}

void GADMAdapterDadozaRoDudAds::initWithGADMAdNetworkConnector(
    std::weak_ptr<GADMAdNetworkConnector> connector) {
  connector_ = std::move(connector);
}

std::shared_ptr<GADSlot> GADMAdapterDadozaRoDudAds::slotFromConnector(
    const std::shared_ptr<GADMAdNetworkConnector>& connector) {
  // Walks from the connector to its manager, then to the manager's delegate as GADMediationGlue,
  // then to its slot; a missing link at any step gives nullptr.
  const GADMAdNetworkConnectorBase* base = connectorBase(connector);
  auto manager = base ? base->adManager() : nullptr;
  auto glue = manager ? std::dynamic_pointer_cast<GADMediationGlue>(manager->delegate()) : nullptr;
  return glue ? glue->slot() : nullptr;
}

GADExtras GADMAdapterDadozaRoDudAds::additionalParameters(
    const std::shared_ptr<GADMAdNetworkConnector>& connector) const {
  // Later writes win: the publisher's parameters go in first, so a publisher "gw" is replaced by
  // "1", and a network extra with the same key replaces either.
  GADExtras parameters;
  if (auto extras = std::dynamic_pointer_cast<GADRoDudExtras>(connector->networkExtras())) {
    if (auto publisher = extras->additionalParameters()) parameters = *publisher;
  }
  const kw::Dictionary credentials = connector->credentials();
  // The mad_hac credential is copied whatever its type.
  if (auto hac = credentials.find("mad_hac"); hac != credentials.end())
    parameters.insert_or_assign("mad_hac", GADExtrasValue(hac->second));
  parameters.insert_or_assign("gw", GADExtrasValue("1"));
  const GADMAdNetworkConnectorBase* base = connectorBase(connector);
  const auto network = base ? base->networkConfig() : nullptr;
  if (network && network->extras()) {
    for (const auto& [key, value] : *network->extras()) {
      // Only text-valued network extras are passed on; the others are skipped.
      if (value.isString()) parameters.insert_or_assign(key, GADExtrasValue(value));
    }
  }
  // The network's ad, when present, goes under "_ad".
  if (network && network->ad())
    parameters.insert_or_assign("_ad", GADExtrasValue(kw::Value(*network->ad())));
  return parameters;
}

kw::Dictionary GADMAdapterDadozaRoDudAds::privateMediationExtras(
    const std::shared_ptr<GADMAdNetworkConnector>& connector) const {
  kw::Array adapterLists;
  const GADMAdNetworkConnectorBase* base = connectorBase(connector);
  if (base && base->mediationConfig()) {
    // One entry per configured network in the config's order, with an empty value where a network
    // has no adapter list, so positions line up with the networks.
    for (const auto& network : base->mediationConfig()->adNetworkConfigs()) {
      adapterLists.push_back(network->adapterList() ? kw::Value(*network->adapterList())
                                                    : kw::Value());
    }
  }
  return kw::dict({{"man", kw::Value(std::move(adapterLists))}, {"mcan", kClassName}});
}

std::shared_ptr<GADRequest> GADMAdapterDadozaRoDudAds::request() {
  auto request = GADRequest::request();
  auto connector = this->connector();
  // Without a connector, the request carries no targeting at all.
  if (!connector) return request;
  if (connector->testMode()) {
    // Test mode registers both the simulator ID and this device as test devices.
    request->setTestDevices(
        kw::Array{kGADSimulatorID, GADDevice::currentDevice().deviceIdentifier()});
  }
  if (auto childDirected = connector->childDirectedTreatment())
    request->tagForChildDirectedTreatment(*childDirected);
  request->setGender(connector->userGender());
  request->setBirthday(connector->userBirthday());
  // Coordinates take precedence; the text description is used only when there is no location.
  if (connector->userHasLocation()) {
    request->setLocationWithLatitude(connector->userLatitude(), connector->userLongitude(),
                                     connector->userLocationAccuracyInMeters());
  } else if (auto description = connector->userLocationDescription()) {
    request->setLocationWithDescription(*description);
  }
  request->setKeywords(connector->userKeywords());
  auto extras = std::make_shared<GADRoDudExtras>();
  // The extras are registered as GADRoDudExtras so the inner request carries the merged
  // parameters.
  extras->setAdditionalParameters(additionalParameters(connector));
  request->registerAdNetworkExtras(extras);
  request->setPrivateMediationExtras(privateMediationExtras(connector));
  return request;
}

void GADMAdapterDadozaRoDudAds::copyAutoClickProtection(const std::shared_ptr<GADSlot>& inner) {
  // Copies the mediated slot's auto-click protection into the inner ad's slot; if either slot or
  // either web view delegate is missing, nothing changes.
  auto mediated = slotFromConnector(connector());
  if (!inner || !inner->webViewDelegate() || !mediated || !mediated->webViewDelegate()) return;
  inner->webViewDelegate()->setAutoClickProtected(
      mediated->webViewDelegate()->isAutoClickProtected());
}

void GADMAdapterDadozaRoDudAds::getBannerWithSize(const GADAdSize& size) {
  auto connector = this->connector();
  if (!connector) return;
  auto request = this->request();
  // The replaced banner's delegate is cleared so it can no longer report to this adapter.
  if (banner_) banner_->setDelegate(nullptr);
  banner_ = GADBannerView::initWithAdSize(size);
  if (!banner_) {
    // A banner that cannot be made for this size fails the attempt as an invalid request.
    connector->adapterDidFailAd(*this,
                                GADRequestError::errorWithCode(kGADErrorInvalidRequest).error());
    return;
  }
  // A missing publisher ID becomes an empty ad unit ID rather than stopping the request.
  banner_->setAdUnitID(connector->publisherId().value_or(""));
  banner_->setDelegate(shared_from_this());
  banner_->setRootViewController(connector->viewControllerForPresentingModalView());
  banner_->setCreatedOnMediationRequest(true);
  copyAutoClickProtection(banner_->slot());
  banner_->loadRequest(request);
}

void GADMAdapterDadozaRoDudAds::getInterstitial() {
  auto connector = this->connector();
  if (!connector) return;
  auto request = this->request();
  // As with banners, the replaced interstitial stops being heard before the new one is made.
  if (interstitial_) interstitial_->setDelegate({});
  interstitial_ = GADInterstitial::make();
  interstitial_->setAdUnitID(connector->publisherId().value_or(""));
  // Registered as a weak delegate.
  interstitial_->setDelegate(std::weak_ptr<GADInterstitialDelegate>(shared_from_this()));
  copyAutoClickProtection(interstitial_->slot());
  interstitial_->loadRequest(request);
}

void GADMAdapterDadozaRoDudAds::stopBeingDelegate() {
  // A given-up attempt must not go on to ping impressions of its own.
  if (banner_) {
    banner_->setDelegate(nullptr);
    // Cancels the banner slot's queued and future actions as well as detaching from it.
    if (auto slot = banner_->slot()) slot->cancelPendingAndFutureActions();
  }
  if (interstitial_) {
    interstitial_->setDelegate({});
    interstitial_->cancel();
  }
}

void GADMAdapterDadozaRoDudAds::presentInterstitialFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& controller) {
  if (interstitial_) interstitial_->presentFromRootViewController(controller);
}

bool GADMAdapterDadozaRoDudAds::changeAdSizeTo(const GADAdSize& size) {
  // Resizing needs a banner; without one, the change is refused.
  if (!banner_) return false;
  banner_->setAdSize(size);
  return true;
}

void GADMAdapterDadozaRoDudAds::adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& view) {
  // Keeps the adapter alive while the connector handles the callback.
  auto self = shared_from_this();
  if (auto connector = this->connector()) connector->adapterDidReceiveAdView(*this, view);
}

void GADMAdapterDadozaRoDudAds::adViewDidFailToReceiveAdWithError(
    const std::shared_ptr<GADBannerView>&, const GADRequestError& error) {
  auto self = shared_from_this();
  // Passes on the platform error wrapped by the request error.
  if (auto connector = this->connector()) connector->adapterDidFailAd(*this, error.error());
}

void GADMAdapterDadozaRoDudAds::adViewWillPresentScreen(
    const std::shared_ptr<GADBannerView>& view) {
  auto self = shared_from_this();
  if (auto connector = this->connector()) {
    // Presenting a screen counts as a click first, then as the modal presentation, in that order.
    connector->adapterClickDidOccurInBanner(*this, view);
    connector->adapterWillPresentFullScreenModal(*this);
  }
}

void GADMAdapterDadozaRoDudAds::adViewWillDismissScreen(const std::shared_ptr<GADBannerView>&) {
  if (auto connector = this->connector()) connector->adapterWillDismissFullScreenModal(*this);
}

void GADMAdapterDadozaRoDudAds::adViewDidDismissScreen(const std::shared_ptr<GADBannerView>&) {
  if (auto connector = this->connector()) connector->adapterDidDismissFullScreenModal(*this);
}

void GADMAdapterDadozaRoDudAds::adViewWillLeaveApplication(
    const std::shared_ptr<GADBannerView>& view) {
  auto self = shared_from_this();
  if (auto connector = this->connector()) {
    // Leaving the application from a banner also counts as a click before it is forwarded.
    connector->adapterClickDidOccurInBanner(*this, view);
    connector->adapterWillLeaveApplication(*this);
  }
}

void GADMAdapterDadozaRoDudAds::interstitialDidReceiveAd(
    const std::shared_ptr<GADInterstitial>& ad) {
  auto self = shared_from_this();
  // The inner interstitial object itself is handed on as the received ad.
  if (auto connector = this->connector()) connector->adapterDidReceiveInterstitial(*this, ad);
}

void GADMAdapterDadozaRoDudAds::interstitialDidFailToReceiveAdWithError(
    const std::shared_ptr<GADInterstitial>&, const GADRequestError& error) {
  auto self = shared_from_this();
  if (auto connector = this->connector())
    connector->adapterDidFailInterstitial(*this, error.error());
}

void GADMAdapterDadozaRoDudAds::interstitialWillPresentScreen(
    const std::shared_ptr<GADInterstitial>&) {
  if (auto connector = this->connector()) connector->adapterWillPresentInterstitial(*this);
}

void GADMAdapterDadozaRoDudAds::interstitialWillDismissScreen(
    const std::shared_ptr<GADInterstitial>&) {
  if (auto connector = this->connector()) connector->adapterWillDismissInterstitial(*this);
}

void GADMAdapterDadozaRoDudAds::interstitialDidDismissScreen(
    const std::shared_ptr<GADInterstitial>&) {
  if (auto connector = this->connector()) connector->adapterDidDismissInterstitial(*this);
}

void GADMAdapterDadozaRoDudAds::interstitialWillLeaveApplication(
    const std::shared_ptr<GADInterstitial>&) {
  if (auto connector = this->connector()) connector->adapterWillLeaveApplication(*this);
}
