// GADMAdapterCustomEvents: the adapter through which a waterfall asks a publisher's custom
// event (GADCustomEvent.h). It makes the class named in the "class_name" credential, but only
// a registered class that declares the needed protocol and gives a factory for it; anything
// else fails the attempt ("ad_mediation", code 1) and makes nothing.
//
// One custom event at a time per kind: its delegate is set and it is held before it is asked,
// so an answer inside the request counts; a later request lets go of the earlier one. Only the
// held custom event is listened to, and a "received" without a view or ad object fails the
// attempt rather than showing nothing.
//
// Main thread only; made by its registered class (registerAdMediationClasses()).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "ads/mediation/GADCustomEvent.h"
#include "platform/foundation/ClassRegistry.h"

class GADMAdapterCustomEvents : public GADMAdNetworkAdapter,
                                public GADCustomEventBannerDelegate,
                                public GADCustomEventInterstitialDelegate,
                                public std::enable_shared_from_this<GADMAdapterCustomEvents> {
 public:
  static constexpr const char* kClassName = "GADMAdapterCustomEvents";
  static constexpr const char* kErrorDomain = "ad_mediation";

  ~GADMAdapterCustomEvents() override;

  static std::string adapterVersion();
  static std::string networkExtrasClass() { return GADCustomEventExtras::kClassName; }

  // GADMAdNetworkAdapter.
  void initWithGADMAdNetworkConnector(std::weak_ptr<GADMAdNetworkConnector> connector) override;
  void getBannerWithSize(const GADAdSize& size) override;
  void getInterstitial() override;
  void stopBeingDelegate() override;
  bool isBannerAnimationOK(int64_t) override { return true; }
  void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller) override;

  const std::shared_ptr<GADCustomEventBanner>& customEventBanner() const {
    return customEventBanner_;
  }
  const std::shared_ptr<GADCustomEventInterstitial>& customEventInterstitial() const {
    return customEventInterstitial_;
  }

  // GADCustomEventBannerDelegate.
  void customEventBannerDidReceiveAd(GADCustomEventBanner& customEvent,
                                     const std::shared_ptr<kw::UIView>& view) override;
  void customEventBannerDidFailAd(GADCustomEventBanner& customEvent,
                                  const kw::Error& error) override;
  void customEventBannerClickDidOccurInAd(GADCustomEventBanner& customEvent,
                                          const std::shared_ptr<kw::UIView>& view) override;
  void customEventBannerWillPresentModal(GADCustomEventBanner& customEvent) override;
  void customEventBannerWillDismissModal(GADCustomEventBanner& customEvent) override;
  void customEventBannerDidDismissModal(GADCustomEventBanner& customEvent) override;
  void customEventBannerWillLeaveApplication(GADCustomEventBanner& customEvent) override;
  std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() override;

  // GADCustomEventInterstitialDelegate.
  void customEventInterstitialDidReceiveAd(GADCustomEventInterstitial& customEvent,
                                           const std::shared_ptr<void>& ad) override;
  void customEventInterstitialDidFailAd(GADCustomEventInterstitial& customEvent,
                                        const kw::Error& error) override;
  void customEventInterstitialWillPresent(GADCustomEventInterstitial& customEvent) override;
  void customEventInterstitialWillDismiss(GADCustomEventInterstitial& customEvent) override;
  void customEventInterstitialDidDismiss(GADCustomEventInterstitial& customEvent) override;
  void customEventInterstitialWillLeaveApplication(
      GADCustomEventInterstitial& customEvent) override;

 private:
  std::shared_ptr<GADMAdNetworkConnector> connector() const { return connector_.lock(); }
  // An instance of the registered class of the "class_name" credential, made only when the
  // class conforms to Event's protocol and has a factory for it; nullptr after reporting the
  // failure.
  template <typename Event>
  std::shared_ptr<Event> makeCustomEvent(bool isInterstitial);
  // The request path of both kinds: makes the custom event, holds it in `held` (releasing the
  // one it replaces) and lets `ask` send it the parameter, label and request snapshot.
  template <typename Event, typename Ask>
  void requestCustomEvent(std::shared_ptr<Event>& held, bool isInterstitial, Ask ask);
  void failAndLog(const std::string& message, bool isInterstitial);
  void callBackToConnectorWithError(const std::string& message, bool isInterstitial);
  std::optional<std::string> credential(const char* key) const;
  bool isHeldBanner(const GADCustomEventBanner& customEvent) const {
    return customEventBanner_ && &customEvent == customEventBanner_.get();
  }
  bool isHeldInterstitial(const GADCustomEventInterstitial& customEvent) const {
    return customEventInterstitial_ && &customEvent == customEventInterstitial_.get();
  }

  std::weak_ptr<GADMAdNetworkConnector> connector_;
  std::shared_ptr<GADCustomEventBanner> customEventBanner_;
  std::shared_ptr<GADCustomEventInterstitial> customEventInterstitial_;
};
