/*
 * Links one adapter to the mediation manager and the delegate: initWithConfig strips the
 * credentials and makes the adapter, requests go out through getAdFromAdapterWithType, and the
 * adapter's questions about the user are answered from the delegate. The banner and interstitial
 * connectors drop callbacks from any adapter but their own, keep themselves alive while reporting,
 * and pass answers to the manager, which decides whether they count. Click and impression pings go
 * to the shared click tracker with this network's identifiers. detach cuts the manager and
 * delegate links, so a given-up connector no longer reaches them.
 */
#include "ads/mediation/GADMAdNetworkConnectorBase.h"

#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMAdapterRegistry.h"
#include "ads/mediation/GADMUtilities.h"

namespace {

constexpr const char* kShareLocationKey = "gwhirl_share_location";

}  // namespace

// The adapter is told to stop calling back before the connector it points to goes away.
GADMAdNetworkConnectorBase::~GADMAdNetworkConnectorBase() {
  adManager_.reset();
  gadmDelegate_.reset();
  if (adapter_) adapter_->stopBeingDelegate();
}

// Credentials are stripped before the adapter exists so it never sees the location flag.
// weak_from_this is empty unless a shared_ptr already owns the connector, so it must be made
// through one.
void GADMAdNetworkConnectorBase::initWithConfig(
    std::shared_ptr<GADMediationConfig> config,
    std::shared_ptr<GADMAdNetworkConfig> networkConfig) {
  mediationConfig_ = std::move(config);
  networkConfig_ = std::move(networkConfig);
  stripCredentials();
  if (!networkConfig_) return;
  adapter_ = GADMAdapterRegistry::makeAdapter(networkConfig_->adapterClass());
  if (adapter_) adapter_->initWithGADMAdNetworkConnector(weak_from_this());
}

// Only the string "1" turns location sharing on; a number 1 or any other value turns it off, and
// the key is removed either way.
void GADMAdNetworkConnectorBase::stripCredentials() {
  strippedCredentials_ = networkConfig_ && networkConfig_->credentials()
                             ? *networkConfig_->credentials()
                             : kw::Dictionary{};
  auto share = strippedCredentials_.find(kShareLocationKey);
  if (share == strippedCredentials_.end()) {
    shareLocation_ = false;
    return;
  }
  const std::string* text = share->second.asString();
  shareLocation_ = text && *text == "1";
  strippedCredentials_.erase(share);
}

void GADMAdNetworkConnectorBase::getAdFromAdapterWithType(const std::shared_ptr<GADAdType>& type) {
  // Kept alive for the call: the adapter may answer, and be given up, before it returns.
  auto self = shared_from_this();
  // Local copies keep connector and adapter alive across the call. An interstitial type wins over
  // size; a banner type with an invalid size sends no request and nothing is reported back.
  auto adapter = adapter_;
  if (!type || !adapter) return;
  if (type->isInterstitial()) {
    adapter->getInterstitial();
  } else if (GADAdSizeIsValid(type->adSize())) {
    adapter->getBannerWithSize(type->adSize());
  }
}

void GADMAdNetworkConnectorBase::askAdapterToStopBeingDelegate() {
  if (auto adapter = adapter_) adapter->stopBeingDelegate();
}

bool GADMAdNetworkConnectorBase::askAdapterIsBannerAnimationOK(int64_t animationType) {
  return adapter_ && adapter_->isBannerAnimationOK(animationType);
}

// Only the back links are cleared; the adapter stays, and reportClick stops pinging once not
// attached.
void GADMAdNetworkConnectorBase::detach() {
  adManager_.reset();
  gadmDelegate_.reset();
}

std::optional<std::string> GADMAdNetworkConnectorBase::publisherId() {
  return networkConfig_ ? networkConfig_->publisherID() : std::nullopt;
}

bool GADMAdNetworkConnectorBase::testMode() {
  auto delegate = gadmDelegate();
  return delegate && delegate->gadmTestMode();
}

// Logs and returns nullptr when the adapter class lacks networkExtrasClass; otherwise the delegate
// looks up the extras registered under that class name.
std::shared_ptr<GADAdNetworkExtras> GADMAdNetworkConnectorBase::networkExtras() {
  const kw::Class* cls = networkConfig_ ? networkConfig_->adapterClass() : nullptr;
  auto side = GADMAdapterRegistry::classSide(cls);
  std::optional<std::string> extrasClass = side ? side->networkExtrasClass() : std::nullopt;
  if (!side || !cls || !cls->respondsToSelector("networkExtrasClass")) {
    GADMacros::pubLog("Adapter class " + (cls ? cls->name() : std::string("(null)")) +
                      " does not response to SEL: networkExtrasClass. Unable to retrieve "
                      "network extras.");
    return nullptr;
  }
  auto delegate = gadmDelegate();
  if (!delegate || !extrasClass) return nullptr;
  return delegate->networkExtrasFor(*extrasClass);
}

std::shared_ptr<kw::UIViewController>
GADMAdNetworkConnectorBase::viewControllerForPresentingModalView() {
  auto delegate = gadmDelegate();
  return delegate ? delegate->viewControllerForPresentingModalView() : nullptr;
}

std::optional<bool> GADMAdNetworkConnectorBase::childDirectedTreatment() {
  auto delegate = gadmDelegate();
  return delegate ? delegate->childDirectedTreatment() : std::nullopt;
}

int64_t GADMAdNetworkConnectorBase::userGender() {
  auto delegate = gadmDelegate();
  return delegate ? delegate->userGender() : 0;
}

std::optional<kw::Date> GADMAdNetworkConnectorBase::userBirthday() {
  auto delegate = gadmDelegate();
  return delegate ? delegate->userBirthday() : std::nullopt;
}

std::optional<kw::Array> GADMAdNetworkConnectorBase::userKeywords() {
  auto delegate = gadmDelegate();
  return delegate ? delegate->userKeywords() : std::nullopt;
}

// Needs both the credentials opt-in and a precise location from the delegate; the three coordinate
// getters return 0.0 otherwise.
bool GADMAdNetworkConnectorBase::userHasLocation() {
  if (!shareLocation_) return false;
  auto delegate = gadmDelegate();
  auto location = delegate ? delegate->userLocation() : std::nullopt;
  return location && location->isPreciseLocation();
}

double GADMAdNetworkConnectorBase::userLatitude() {
  return userHasLocation() ? gadmDelegate()->userLocation()->latitude() : 0.0;
}

double GADMAdNetworkConnectorBase::userLongitude() {
  return userHasLocation() ? gadmDelegate()->userLocation()->longitude() : 0.0;
}

double GADMAdNetworkConnectorBase::userLocationAccuracyInMeters() {
  return userHasLocation() ? gadmDelegate()->userLocation()->accuracy() : 0.0;
}

// Unlike the coordinates, the description needs only the opt-in, not a precise location.
std::optional<std::string> GADMAdNetworkConnectorBase::userLocationDescription() {
  if (!shareLocation_) return std::nullopt;
  auto delegate = gadmDelegate();
  auto location = delegate ? delegate->userLocation() : std::nullopt;
  if (!location) return std::nullopt;
  return location->locationDescription();
}

// At most one click ping per ad, since clicked_ is cleared only when a new ad arrives.
void GADMAdNetworkConnectorBase::reportClick() {
  if (clicked_ || !isAttached()) return;
  clicked_ = true;
  pingMediationURLs(mediationConfig_ ? mediationConfig_->clickURLs() : std::nullopt,
                    GADMUtilities::defaultClickTemplate(), std::nullopt, std::nullopt);
}

void GADMAdNetworkConnectorBase::reportImpression() {
  auto delegate = gadmDelegate();
  if (!delegate) return;
  // A refresh of the shown banner beside a running waterfall must not take that waterfall's
  // lists: it carries its own entry, a delivery (0) nobody waited for. Otherwise the lists
  // hold what led to this ad (the manager recorded a refresh as such).
  std::optional<std::string> durations = "0";
  std::optional<std::string> exitCodes = "0";
  auto manager = adManager();
  // Missing lists are sent as empty strings, and resetting them makes the next impression start
  // with fresh lists.
  if (!didNetworkRefresh_ || !manager || !manager->requestInProgress()) {
    durations = delegate->adapterDurationsParameter().value_or("");
    exitCodes = delegate->adapterExitCodesParameter().value_or("");
    delegate->resetTimingAdapters();
  }
  // The network's own impression templates win over the response's.
  std::optional<kw::Array> templates =
      networkConfig_ && networkConfig_->impressionURLs()
          ? networkConfig_->impressionURLs()
          : (mediationConfig_ ? mediationConfig_->impressionURLs() : std::nullopt);
  pingMediationURLs(templates, GADMUtilities::defaultImpressionTemplate(), durations, exitCodes);
}

// Without a mediation configuration nothing is pinged; every ping carries the refresh flag of the
// latest answer.
void GADMAdNetworkConnectorBase::pingMediationURLs(const std::optional<kw::Array>& templates,
                                                   const std::string& defaultTemplate,
                                                   const std::optional<std::string>& durations,
                                                   const std::optional<std::string>& exitCodes) {
  if (!mediationConfig_) return;
  gad_trackMediationURLsFromTemplates(
      *GADClickTrackerCollection::sharedInstance(), templates, defaultTemplate,
      networkConfig_ ? std::optional<std::string>(networkConfig_->networkID()) : std::nullopt,
      networkConfig_ ? networkConfig_->allocationIDString() : std::nullopt,
      mediationConfig_->qdata(), mediationConfig_->appKey(), didNetworkRefresh_, durations,
      exitCodes);
}

// Banner.

void GADMAdNetworkConnectorBanner::adapterDidReceiveAdView(
    GADMAdNetworkAdapter& adapter, const std::shared_ptr<kw::UIView>& view) {
  if (!isOwnAdapter(adapter)) return;
  auto self = shared_from_this();
  // The first answer finds didNetworkReturn_ false, so it is not a refresh; the second and later
  // ones are.
  didNetworkRefresh_ = didNetworkReturn_;
  didNetworkReturn_ = true;
  clicked_ = false;
  auto manager = adManager();
  // Only an answer the manager took is an impression: a network given up stays silent.
  if (manager && manager->adRequestReturnsFromConnectorWithView(*this, view)) reportImpression();
}

void GADMAdNetworkConnectorBanner::adapterDidFailAd(GADMAdNetworkAdapter& adapter,
                                                    const kw::Error& error) {
  if (!isOwnAdapter(adapter)) return;
  auto self = shared_from_this();
  // A failure advances the same flags, so a delivery after a failure counts as a refresh.
  didNetworkRefresh_ = didNetworkReturn_;
  didNetworkReturn_ = true;
  if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(*this, error);
}

void GADMAdNetworkConnectorBanner::adapterClickDidOccurInBanner(
    GADMAdNetworkAdapter& adapter, const std::shared_ptr<kw::UIView>&) {
  if (isOwnAdapter(adapter)) reportClick();
}

// Opening a full-screen modal counts as a click, still at most once per ad.
void GADMAdNetworkConnectorBanner::adapterWillPresentFullScreenModal(GADMAdNetworkAdapter&) {
  auto self = shared_from_this();
  if (auto delegate = gadmDelegate()) delegate->gadmWillPresentFullScreenModal();
  reportClick();
}

void GADMAdNetworkConnectorBanner::adapterWillDismissFullScreenModal(GADMAdNetworkAdapter&) {
  if (auto delegate = gadmDelegate()) delegate->gadmWillDismissFullScreenModal();
}

void GADMAdNetworkConnectorBanner::adapterDidDismissFullScreenModal(GADMAdNetworkAdapter&) {
  if (auto delegate = gadmDelegate()) delegate->gadmDidDismissFullScreenModal();
}

// Leaving the application also counts as the ad's one click.
void GADMAdNetworkConnectorBanner::adapterWillLeaveApplication(GADMAdNetworkAdapter&) {
  auto self = shared_from_this();
  if (auto delegate = gadmDelegate()) delegate->gadmWillLeaveApplication();
  reportClick();
}

// Interstitial.

void GADMAdNetworkConnectorInterstitial::adapterDidReceiveInterstitial(
    GADMAdNetworkAdapter& adapter, const std::shared_ptr<void>& interstitial) {
  if (!isOwnAdapter(adapter)) return;
  auto self = shared_from_this();
  clicked_ = false;
  if (auto manager = adManager())
    manager->adRequestReturnsFromConnectorWithInterstitial(*this, interstitial);
}

void GADMAdNetworkConnectorInterstitial::adapterDidFailInterstitial(GADMAdNetworkAdapter& adapter,
                                                                    const kw::Error& error) {
  if (!isOwnAdapter(adapter)) return;
  auto self = shared_from_this();
  if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(*this, error);
}

// An interstitial's impression is pinged when it is presented, not when it arrives; with no
// delegate neither happens.
void GADMAdNetworkConnectorInterstitial::adapterWillPresentInterstitial(GADMAdNetworkAdapter&) {
  auto self = shared_from_this();
  auto delegate = gadmDelegate();
  if (!delegate) return;
  delegate->gadmWillPresentInterstitial();
  reportImpression();
}

void GADMAdNetworkConnectorInterstitial::adapterWillDismissInterstitial(GADMAdNetworkAdapter&) {
  calledWillDismissInterstitial_ = true;
  if (auto delegate = gadmDelegate()) delegate->gadmWillDismissInterstitial();
}

// Makes the delegate get will-dismiss before did-dismiss even when the adapter skipped it.
void GADMAdNetworkConnectorInterstitial::adapterDidDismissInterstitial(
    GADMAdNetworkAdapter& adapter) {
  if (!calledWillDismissInterstitial_) adapterWillDismissInterstitial(adapter);
  if (auto delegate = gadmDelegate()) delegate->gadmDidDismissInterstitial();
}

void GADMAdNetworkConnectorInterstitial::adapterWillLeaveApplication(GADMAdNetworkAdapter&) {
  if (auto delegate = gadmDelegate()) delegate->gadmWillLeaveApplication();
}
