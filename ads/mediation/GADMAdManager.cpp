/*
 * Runs a mediation waterfall: the config's ad-network entries are queued and asked one at a time
 * through a banner or interstitial connector, each attempt bounded by a timer.
 * requestingConnector_ is the attempt in flight and receivedConnector_ the shown network.
 * Connector callbacks are matched against these two to tell a live answer from a late one. Asks
 * are posted to the main run loop and stamped with generation_, which cancelPendingActions bumps
 * to void queued ones. Adapter timing ends with exit code 0 for an ad, 1 for no fill, 2 for other
 * errors, 3 for a time-out and 4 for an entry without an adapter class.
 */
#include "ads/mediation/GADMAdManager.h"

#include "ads/core/fetching/GADClickTracker.h"
#include "ads/mediation/GADMUtilities.h"

GADMAdManager::~GADMAdManager() {
  if (adNetworkTimeoutTimer_) adNetworkTimeoutTimer_->invalidate();
}

void GADMAdManager::setDelegate(std::weak_ptr<GADMDelegate> delegate) {
  delegate_ = delegate;
  // Connectors already made hold their own copy of the delegate, so they are updated too.
  if (requestingConnector_) requestingConnector_->setGadmDelegate(delegate);
  if (receivedConnector_) receivedConnector_->setGadmDelegate(delegate);
}

void GADMAdManager::mediateForAdType(std::shared_ptr<GADAdType> type,
                                     std::shared_ptr<GADMediationConfig> config) {
  adType_ = std::move(type);
  config_ = std::move(config);
  // While an attempt runs, a second call only swaps the type and config the next attempts read;
  // the queue is kept.
  if (requestInProgress_) return;
  // The old list's next ask may still be queued (its network failed or timed out this turn):
  // the new list replaces it, or two networks would be asked at once.
  cancelPendingActions();
  adNetworkConfigQueue_.clear();
  if (config_) {
    adNetworkConfigQueue_.assign(config_->adNetworkConfigs().begin(),
                                 config_->adNetworkConfigs().end());
  }
  if (auto delegate = this->delegate()) delegate->resetTimingAdapters();
  requestInProgress_ = true;  // until the first ask runs: a second start only updates
  requestNextAdNetwork();
}

void GADMAdManager::requestNextAdNetwork() {
  std::weak_ptr<GADMAdManager> weak = weak_from_this();
  // Example: generation 3 is captured, then mediateForAdType bumps it to 4. The posted block sees
  // 4 and does nothing.
  const uint64_t generation = generation_;
  kw::RunLoop::main().perform([weak, generation] {
    auto manager = weak.lock();
    if (manager && manager->generation_ == generation) manager->makeAdRequest();
  });
}

std::shared_ptr<GADMAdNetworkConfig> GADMAdManager::dequeueAdNetworkConfig() {
  auto delegate = this->delegate();
  while (!adNetworkConfigQueue_.empty()) {
    auto network = adNetworkConfigQueue_.front();
    adNetworkConfigQueue_.pop_front();
    if (delegate) delegate->startTimingAdapter();
    // A skipped null entry, or one without an adapter class, still gets its own timing entry with
    // exit code 4, so there is one entry per config taken from the queue.
    if (network && network->adapterClass()) return network;
    if (delegate) delegate->endTimingAdapterWithExitCode(4);
  }
  return nullptr;
}

void GADMAdManager::makeAdRequest() {
  if (!kw::RunLoop::isMainThread()) {
    requestNextAdNetwork();
    return;
  }
  auto self = shared_from_this();
  auto network = dequeueAdNetworkConfig();
  // An empty queue ends the waterfall. State is cleared before the no-fill report and the failure
  // call, so a delegate that starts again finds no request in progress.
  if (!network) {
    resetRequestingState();
    reportNoFill();
    notifyDelegateOfFailureToReceiveWithError(
        GADRequestError::errorWithCode(kGADErrorMediationNoFill));
    return;
  }
  requestInProgress_ = true;
  std::shared_ptr<GADMAdNetworkConnectorBase> connector;
  // A null type gets a banner connector.
  if (adType_ && adType_->isInterstitial()) {
    connector = GADMAdNetworkConnectorInterstitial::make();
  } else {
    connector = GADMAdNetworkConnectorBanner::make();
  }
  connector->setGadmDelegate(delegate_);
  connector->setAdManager(weak_from_this());
  connector->initWithConfig(config_, network);
  requestingConnector_ = connector;
  if (adNetworkTimeoutTimer_) adNetworkTimeoutTimer_->invalidate();
  const double timeout =
      config_ ? config_->adNetworkTimeout() : GADMediationConfig::kDefaultAdNetworkTimeout;
  std::weak_ptr<GADMAdManager> weak = weak_from_this();
  // The timer names its own connector, so a timer firing after its attempt ended is ignored by
  // adNetworkTimeoutHandler.
  std::weak_ptr<GADMAdNetworkConnectorBase> asked = connector;
  adNetworkTimeoutTimer_ = kw::RunLoop::main().addTimerSeconds(timeout, false, [weak, asked] {
    if (auto manager = weak.lock()) manager->adNetworkTimeoutHandler(asked);
  });
  // The ask comes last, after the connector is recorded and the timer armed, so a callback made
  // during this call finds both in place.
  connector->getAdFromAdapterWithType(adType_);
}

void GADMAdManager::adNetworkTimeoutHandler(
    const std::weak_ptr<GADMAdNetworkConnectorBase>& asked) {
  auto connector = asked.lock();
  // A timer of an attempt that already ended has nothing to time out.
  if (!connector || connector != requestingConnector_) return;
  auto self = shared_from_this();
  if (auto delegate = this->delegate()) delegate->endTimingAdapterWithExitCode(3);
  resetRequestingState();
  connector->askAdapterToStopBeingDelegate();
  // A connector that isShown reports as shown stays attached; any other is detached.
  if (!isShown(*connector)) connector->detach();
  requestingConnector_ = nullptr;
  requestNextAdNetwork();
}

void GADMAdManager::resetRequestingState() {
  if (adNetworkTimeoutTimer_) adNetworkTimeoutTimer_->invalidate();
  adNetworkTimeoutTimer_ = nullptr;
  requestInProgress_ = false;
}

void GADMAdManager::giveUp(const std::shared_ptr<GADMAdNetworkConnectorBase>& connector) {
  if (!connector) return;
  connector->askAdapterToStopBeingDelegate();
  connector->detach();
}

void GADMAdManager::makeShown(const std::shared_ptr<GADMAdNetworkConnectorBase>& connector) {
  if (receivedConnector_ == connector) return;
  auto old = receivedConnector_;
  receivedConnector_ = connector;
  giveUp(old);
}

bool GADMAdManager::adRequestReturnsFromConnectorWithView(GADMAdNetworkConnectorBase& c,
                                                          const std::shared_ptr<kw::UIView>& view) {
  auto self = shared_from_this();
  auto connector = c.shared_from_this();
  auto delegate = this->delegate();
  if (isRequesting(c)) {
    resetRequestingState();
    if (delegate) delegate->endTimingAdapterWithExitCode(0);
    makeShown(connector);
    requestingConnector_ = nullptr;
  } else if (!isShown(c)) {
    // A connector that is neither the one asked nor the shown one is refused with false.
    return false;
  } else if (!requestInProgress_ && delegate) {
    // The shown network refreshed its own banner: a delivery nobody waited for. Beside a
    // running waterfall the lists and the adapter timing are that waterfall's, and the
    // connector's impression carries the refresh's entry itself.
    delegate->startTimingAdapter();
    delegate->endTimingAdapterWithExitCode(0);
  }
  // The shown network's own refresh reaches the slot and leaves a running attempt alone.
  if (delegate) delegate->gadmDidReceiveAd(view);
  return true;
}

void GADMAdManager::adRequestReturnsFromConnectorWithInterstitial(
    GADMAdNetworkConnectorBase& c, const std::shared_ptr<void>& interstitial) {
  auto self = shared_from_this();
  auto connector = c.shared_from_this();
  auto delegate = this->delegate();
  if (isRequesting(c)) {
    resetRequestingState();
    // An interstitial from the connector already shown is not timed or swapped again.
    if (!isShown(c)) {
      if (delegate) delegate->endTimingAdapterWithExitCode(0);
      makeShown(connector);
    }
    requestingConnector_ = nullptr;
  } else if (!isShown(c)) {
    return;
  }
  if (delegate) delegate->gadmDidReceiveInterstitial(interstitial);
}

void GADMAdManager::adRequestFailedFromConnectorWithError(GADMAdNetworkConnectorBase& c,
                                                          const kw::Error& error) {
  auto self = shared_from_this();
  auto connector = c.shared_from_this();
  if (isRequesting(c)) {
    resetRequestingState();
    // The failed connector is detached unless it is also the shown one, and the next network is
    // asked on a later turn.
    if (!isShown(c)) connector->detach();
    requestingConnector_ = nullptr;
    updateAdapterTimingsForError(error);
    requestNextAdNetwork();
    return;
  }
  // Other stale failures are dropped; a failure of the shown connector matters only as a banner
  // refresh.
  if (!isShown(c)) return;
  // The shown banner's refresh failed: the slot hears it, a running waterfall goes on.
  if (adType_ && !adType_->isInterstitial() && c.didNetworkRefresh()) {
    if (auto delegate = this->delegate()) {
      delegate->gadmBannerAdRefreshFailedWithError(
          GADRequestError::errorWithCode(kGADErrorServerError, error.localizedDescription()));
    }
  }
}

void GADMAdManager::updateAdapterTimingsForError(const kw::Error& error) {
  // A no-fill code from any other domain, or any other code, gives exit code 2.
  const bool noAd = error.domain == kGADErrorDomain && error.code == kGADErrorNoFill;
  if (auto delegate = this->delegate()) delegate->endTimingAdapterWithExitCode(noAd ? 1 : 2);
}

void GADMAdManager::reportNoFill() {
  auto delegate = this->delegate();
  // Empty lists are sent as empty values, not left as keywords.
  std::string durations;
  std::string exitCodes;
  if (delegate) {
    durations = delegate->adapterDurationsParameter().value_or("");
    exitCodes = delegate->adapterExitCodesParameter().value_or("");
    delegate->resetTimingAdapters();
  }
  // Without a config the timing lists are still reset, but no URL is tracked.
  if (!config_) return;
  gad_trackMediationURLsFromTemplates(*GADClickTrackerCollection::sharedInstance(),
                                      config_->noFillURLs(), GADMUtilities::defaultNoFillTemplate(),
                                      std::nullopt, std::nullopt, config_->qdata(),
                                      config_->appKey(), false, durations, exitCodes);
}

void GADMAdManager::notifyDelegateOfFailureToReceiveWithError(const GADRequestError& error) {
  if (auto delegate = this->delegate()) delegate->gadmDidFailToReceiveAdWithError(error);
}

bool GADMAdManager::changeAdTypeTo(std::shared_ptr<GADAdType> type) {
  adType_ = std::move(type);
  auto adapter = receivedConnector_ ? receivedConnector_->adapter() : nullptr;
  // False when no network is shown, the type is null or the adapter refuses the size; adType_ is
  // replaced in every case.
  return adapter && adType_ && adapter->changeAdSizeTo(adType_->adSize());
}

void GADMAdManager::presentInterstitialFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& controller) {
  if (auto adapter = receivedConnector_ ? receivedConnector_->adapter() : nullptr)
    adapter->presentInterstitialFromRootViewController(controller);
}

void GADMAdManager::cancelPendingActions() {
  // Bumping the generation voids every ask already posted by requestNextAdNetwork.
  ++generation_;
  if (adNetworkTimeoutTimer_) adNetworkTimeoutTimer_->invalidate();
  adNetworkTimeoutTimer_ = nullptr;
}

void GADMAdManager::cancel() {
  auto self = shared_from_this();
  cancelPendingActions();
  // Both members are emptied before either connector is given up, so the manager is already idle
  // while giveUp runs.
  auto requesting = std::move(requestingConnector_);
  auto shown = std::move(receivedConnector_);
  requestingConnector_ = nullptr;
  receivedConnector_ = nullptr;
  requestInProgress_ = false;
  adNetworkConfigQueue_.clear();
  giveUp(requesting);
  giveUp(shown);
}
