// GADMAdManager runs one slot's mediation waterfall: it asks the configured networks one
// after another, one connector at a time, each under a one-shot time-out on the main run loop,
// until one delivers or the list is exhausted (no-fill pings, code 9 to the bridge). Each
// network's exit code (0 delivered, 1 no ad, 2 other failure, 3 time-out, 4 no adapter class)
// and duration go to the bridge's statistics.
//
// Two connectors matter: the requesting one (the network being asked) and the shown one (whose
// ad is on display and may refresh it). Only the requesting connector's answer ends the
// running attempt; the shown network's refreshes and refresh failures reach the bridge without
// touching the waterfall. A refresh is recorded as a delivery (0) of no duration when no
// waterfall runs; beside one, the lists are that waterfall's and are left alone. The next network
// is always asked on a later main-loop turn, so an adapter that answers inside its own request
// never nests the waterfall in itself.
//
// cancel() ends everything running (pending ask, timer, both connectors); a later
// mediateForAdType starts afresh. Main thread only; made with make().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "ads/core/fetching/GADAd.h"
#include "ads/mediation/GADMAdNetworkConnectorBase.h"
#include "ads/mediation/GADMDelegate.h"
#include "ads/mediation/GADMediationConfig.h"
#include "platform/runloop/RunLoop.h"

class GADMAdManager : public std::enable_shared_from_this<GADMAdManager> {
 public:
  static std::shared_ptr<GADMAdManager> make() {
    return std::shared_ptr<GADMAdManager>(new GADMAdManager());
  }
  ~GADMAdManager();

  std::shared_ptr<GADMDelegate> delegate() const { return delegate_.lock(); }
  // Also the bridge of the requesting and the shown connector.
  void setDelegate(std::weak_ptr<GADMDelegate> delegate);
  const std::shared_ptr<GADMediationConfig>& config() const { return config_; }
  const std::shared_ptr<GADAdType>& adType() const { return adType_; }
  const std::shared_ptr<GADMAdNetworkConnectorBase>& requestingConnector() const {
    return requestingConnector_;
  }
  const std::shared_ptr<GADMAdNetworkConnectorBase>& receivedConnector() const {
    return receivedConnector_;
  }
  bool requestInProgress() const { return requestInProgress_; }
  bool hasTimeoutTimer() const { return adNetworkTimeoutTimer_ != nullptr; }

  // Starts the waterfall of `config` for `type`; while a network is being asked only the
  // stored type and configuration change.
  void mediateForAdType(std::shared_ptr<GADAdType> type,
                        std::shared_ptr<GADMediationConfig> config);
  // Asks the next network on a later main-loop turn.
  void requestNextAdNetwork();
  // Asks the next network now (on the main thread; elsewhere it moves itself there).
  void makeAdRequest();

  // What the connectors report. The with-view answer tells whether the banner was taken.
  bool adRequestReturnsFromConnectorWithView(GADMAdNetworkConnectorBase& connector,
                                             const std::shared_ptr<kw::UIView>& view);
  void adRequestReturnsFromConnectorWithInterstitial(GADMAdNetworkConnectorBase& connector,
                                                     const std::shared_ptr<void>& interstitial);
  void adRequestFailedFromConnectorWithError(GADMAdNetworkConnectorBase& connector,
                                             const kw::Error& error);

  // The shown banner takes the new type's size when its adapter can.
  bool changeAdTypeTo(std::shared_ptr<GADAdType> type);
  void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller);

  void cancelPendingActions();
  void cancel();

 private:
  GADMAdManager() = default;
  std::shared_ptr<GADMAdNetworkConfig> dequeueAdNetworkConfig();
  void adNetworkTimeoutHandler(const std::weak_ptr<GADMAdNetworkConnectorBase>& connector);
  void resetRequestingState();
  void reportNoFill();
  void notifyDelegateOfFailureToReceiveWithError(const GADRequestError& error);
  void updateAdapterTimingsForError(const kw::Error& error);
  // Shows `connector`'s ad: the old shown connector is given up.
  void makeShown(const std::shared_ptr<GADMAdNetworkConnectorBase>& connector);
  void giveUp(const std::shared_ptr<GADMAdNetworkConnectorBase>& connector);
  bool isRequesting(const GADMAdNetworkConnectorBase& c) const {
    return requestingConnector_ && requestingConnector_.get() == &c;
  }
  bool isShown(const GADMAdNetworkConnectorBase& c) const {
    return receivedConnector_ && receivedConnector_.get() == &c;
  }

  std::weak_ptr<GADMDelegate> delegate_;
  std::shared_ptr<GADMediationConfig> config_;
  std::shared_ptr<GADAdType> adType_;
  std::deque<std::shared_ptr<GADMAdNetworkConfig>> adNetworkConfigQueue_;
  std::shared_ptr<GADMAdNetworkConnectorBase> requestingConnector_;
  std::shared_ptr<GADMAdNetworkConnectorBase> receivedConnector_;
  bool requestInProgress_ = false;
  std::shared_ptr<kw::Timer> adNetworkTimeoutTimer_;
  // Bumped by cancelPendingActions: a queued ask of an older generation does nothing.
  uint64_t generation_ = 0;
};
