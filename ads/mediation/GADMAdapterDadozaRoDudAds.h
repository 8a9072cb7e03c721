// GADMAdapterDadozaRoDudAds: the adapter through which a waterfall asks the ads library's own
// network. It loads an ordinary GADBannerView or GADInterstitial of the network's ad unit inside
// the mediated slot, marked as made for mediation and carrying the response's data as request
// extras
// ("gw", "mad_hac", the network's string extras, "_ad", and the private "man"/"mcan"), copies
// the mediated slot's auto-click protection, and reports the inner object's events to its
// connector. stopBeingDelegate cancels the inner load, so a given-up attempt sends nothing of
// its own.
//
// Main thread only; made by its registered class (registerAdMediationClasses()).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADBannerView.h"
#include "ads/core/public/GADInterstitial.h"
#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "ads/core/slot/GADSlot.h"

class GADMAdapterDadozaRoDudAds : public GADMAdNetworkAdapter,
                                  public GADBannerViewDelegate,
                                  public GADInterstitialDelegate,
                                  public std::enable_shared_from_this<GADMAdapterDadozaRoDudAds> {
 public:
  static constexpr const char* kClassName = "GADMAdapterDadozaRoDudAds";

  ~GADMAdapterDadozaRoDudAds() override;

  static std::string adapterVersion();
  static std::string networkExtrasClass() { return "GADRoDudExtras"; }

  void initWithGADMAdNetworkConnector(std::weak_ptr<GADMAdNetworkConnector> connector) override;
  void getBannerWithSize(const GADAdSize& size) override;
  void getInterstitial() override;
  void stopBeingDelegate() override;
  bool isBannerAnimationOK(int64_t) override { return true; }
  void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller) override;
  bool changeAdSizeTo(const GADAdSize& size) override;

  // The inner request built from the connector.
  std::shared_ptr<GADRequest> request();
  // The mediated slot, found through the connector's manager and bridge; nullptr elsewhere.
  static std::shared_ptr<GADSlot> slotFromConnector(
      const std::shared_ptr<GADMAdNetworkConnector>& connector);

  const std::shared_ptr<GADBannerView>& banner() const { return banner_; }
  const std::shared_ptr<GADInterstitial>& interstitial() const { return interstitial_; }

  // GADBannerViewDelegate.
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>& view) override;
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>& view,
                                         const GADRequestError& error) override;
  void adViewWillPresentScreen(const std::shared_ptr<GADBannerView>& view) override;
  void adViewWillDismissScreen(const std::shared_ptr<GADBannerView>& view) override;
  void adViewDidDismissScreen(const std::shared_ptr<GADBannerView>& view) override;
  void adViewWillLeaveApplication(const std::shared_ptr<GADBannerView>& view) override;

  // GADInterstitialDelegate.
  void interstitialDidReceiveAd(const std::shared_ptr<GADInterstitial>& ad) override;
  void interstitialDidFailToReceiveAdWithError(const std::shared_ptr<GADInterstitial>& ad,
                                               const GADRequestError& error) override;
  void interstitialWillPresentScreen(const std::shared_ptr<GADInterstitial>& ad) override;
  void interstitialWillDismissScreen(const std::shared_ptr<GADInterstitial>& ad) override;
  void interstitialDidDismissScreen(const std::shared_ptr<GADInterstitial>& ad) override;
  void interstitialWillLeaveApplication(const std::shared_ptr<GADInterstitial>& ad) override;

 private:
  std::shared_ptr<GADMAdNetworkConnector> connector() const { return connector_.lock(); }
  GADExtras additionalParameters(const std::shared_ptr<GADMAdNetworkConnector>& connector) const;
  kw::Dictionary privateMediationExtras(
      const std::shared_ptr<GADMAdNetworkConnector>& connector) const;
  void copyAutoClickProtection(const std::shared_ptr<GADSlot>& inner);

  std::weak_ptr<GADMAdNetworkConnector> connector_;
  std::shared_ptr<GADBannerView> banner_;
  std::shared_ptr<GADInterstitial> interstitial_;
};
