// GADInterstitial: the publisher's full-screen ad. A thin owner of one GADSlot made for a
// screen-sized ad, and of the runtime's full-screen screen that shows the slot's web view. It
// is one-shot: once presented, it refuses to load or present again (error code 6). It turns
// the slot's events into GADInterstitialDelegate calls on the main thread.
//
// Presenting needs a root view controller that can present now: without one nothing changes
// (no impression is counted and the ad stays usable), and the publisher log says why.
//
// Made with make(); the delegates are not owned. Publisher calls on the main thread; every
// delegate call runs on the main thread while the caller waits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/slot/GADSlot.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIViewController.h"

class GADInterstitial;

// Every operation is optional.
class GADInterstitialDelegate {
 public:
  virtual ~GADInterstitialDelegate() = default;
  virtual void interstitialDidReceiveAd(const std::shared_ptr<GADInterstitial>&) {}
  virtual void interstitialDidFailToReceiveAdWithError(const std::shared_ptr<GADInterstitial>&,
                                                       const GADRequestError&) {}
  virtual void interstitialWillPresentScreen(const std::shared_ptr<GADInterstitial>&) {}
  virtual void interstitialWillDismissScreen(const std::shared_ptr<GADInterstitial>&) {}
  virtual void interstitialDidDismissScreen(const std::shared_ptr<GADInterstitial>&) {}
  virtual void interstitialWillLeaveApplication(const std::shared_ptr<GADInterstitial>&) {}
};

class GADInterstitial : public GADSlotDelegate,
                        public GADSlotAdEventDelegate,
                        public std::enable_shared_from_this<GADInterstitial> {
 public:
  static std::shared_ptr<GADInterstitial> make();
  ~GADInterstitial() override;
  GADInterstitial(const GADInterstitial&) = delete;
  GADInterstitial& operator=(const GADInterstitial&) = delete;

  const std::string& adUnitID() const { return slot_->adUnitID(); }
  void setAdUnitID(std::string adUnitID) { slot_->setAdUnitID(std::move(adUnitID)); }
  std::shared_ptr<GADInterstitialDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADInterstitialDelegate> d) { delegate_ = std::move(d); }
  void setInAppPurchaseDelegate(std::weak_ptr<GADInAppPurchaseDelegate> d) {
    inAppPurchaseDelegate_ = std::move(d);
  }
  const std::shared_ptr<GADRequest>& request() const { return request_; }
  const std::shared_ptr<GADSlot>& slot() const { return slot_; }
  const std::shared_ptr<GADInterstitialScreen>& viewController() const { return viewController_; }
  bool hasBeenUsed() const { return hasBeenUsed_; }
  std::optional<std::string> adNetworkClassName() const { return slot_->adNetworkClassName(); }

  // Loads `request` unless the ad was presented already (then the usage error, code 6).
  void loadRequest(std::shared_ptr<GADRequest> request);
  // True exactly when the slot holds a valid ad (state 6).
  bool isReady() const { return slot_->state() == GADSlotState::ValidAd; }
  virtual void presentFromRootViewController(const std::shared_ptr<kw::UIViewController>& root);
  void cancel() { slot_->cancelPendingAndFutureActions(); }
  void sendInterstitialUsageError();
  void sendInterstitialError(const GADRequestError& error);
  // A navigation of the slot's web view: an ordinary one or an "open" message cancels the
  // slot's pending actions, except the load of the ad the slot is rendering.
  void webAction(const kw::Notification& notification);
  bool canPresentFullScreen();
  void hasPresentedFullScreen() { hasBeenUsed_ = true; }

  // GADSlotDelegate.
  std::optional<bool> slotShouldReloadCurrentRequest(GADSlot&) override { return false; }
  std::optional<kw::Dictionary> coordinatesOfContentInScreen(const kw::UIScreen& screen) override;
  std::shared_ptr<GADInAppPurchaseDelegate> inAppPurchaseDelegate() override {
    return inAppPurchaseDelegate_.lock();
  }

  // GADSlotAdEventDelegate.
  void slotFinishedLoadingAdContent(GADSlot&) override;
  void slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError& error) override;
  void slotWillPresentScreen(GADSlot&) override;
  void slotWillDismissScreen(GADSlot&) override;
  void slotDidDismissScreen(GADSlot&) override;
  void slotWillLeaveApplication(GADSlot&) override;

 protected:
  GADInterstitial();
  // Binds the slot to this object; every maker calls it once, after construction.
  void start();

 private:
  // Calls `call` on the delegate on the main thread, when there is a delegate.
  void toDelegate(const std::function<void(GADInterstitialDelegate&,
                                           const std::shared_ptr<GADInterstitial>&)>& call);

  bool hasBeenUsed_ = false;
  std::weak_ptr<GADInterstitialDelegate> delegate_;
  std::weak_ptr<GADInAppPurchaseDelegate> inAppPurchaseDelegate_;
  std::shared_ptr<GADRequest> request_;
  std::shared_ptr<GADInterstitialScreen> viewController_;
  std::shared_ptr<GADSlot> slot_;
  std::optional<kw::ObserverToken> webActionObserver_;
};
