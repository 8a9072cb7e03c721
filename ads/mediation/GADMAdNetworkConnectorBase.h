// The connectors: one per network a waterfall asks. A connector makes the network's adapter
// (only through GADMAdapterRegistry), answers it the network's credentials and the slot's
// targeting, turns its results into manager and bridge calls and pings the mediation click
// and impression templates.
//
// GADMAdNetworkConnectorBase holds what both kinds share and ignores every result;
// GADMAdNetworkConnectorBanner and GADMAdNetworkConnectorInterstitial handle their own kind.
// A connector that its manager has detached (adManager and gadmDelegate cleared) stays silent:
// its adapter's late answers reach no one and ping nothing.
//
// Main thread only. Made with make(); the manager owns the connectors it is using, each
// connector owns its adapter.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "ads/mediation/GADMDelegate.h"
#include "ads/mediation/GADMediationConfig.h"

class GADMAdManager;

class GADMAdNetworkConnectorBase : public GADMAdNetworkConnector,
                                   public std::enable_shared_from_this<GADMAdNetworkConnectorBase> {
 public:
  ~GADMAdNetworkConnectorBase() override;

  // Stores the configurations, strips the credentials and makes the adapter.
  void initWithConfig(std::shared_ptr<GADMediationConfig> config,
                      std::shared_ptr<GADMAdNetworkConfig> networkConfig);
  // Asks the adapter for an ad of `type`: an interstitial, or a banner of a valid size.
  void getAdFromAdapterWithType(const std::shared_ptr<GADAdType>& type);
  void askAdapterToStopBeingDelegate();
  bool askAdapterIsBannerAnimationOK(int64_t animationType);

  const std::shared_ptr<GADMediationConfig>& mediationConfig() const { return mediationConfig_; }
  const std::shared_ptr<GADMAdNetworkConfig>& networkConfig() const { return networkConfig_; }
  const std::shared_ptr<GADMAdNetworkAdapter>& adapter() const { return adapter_; }
  std::shared_ptr<GADMDelegate> gadmDelegate() const { return gadmDelegate_.lock(); }
  void setGadmDelegate(std::weak_ptr<GADMDelegate> delegate) {
    gadmDelegate_ = std::move(delegate);
  }
  std::shared_ptr<GADMAdManager> adManager() const { return adManager_.lock(); }
  void setAdManager(std::weak_ptr<GADMAdManager> manager) { adManager_ = std::move(manager); }
  // Clears the manager and the bridge: nothing the adapter says reaches anyone any more.
  void detach();
  bool didNetworkRefresh() const { return didNetworkRefresh_; }
  bool isClicked() const { return clicked_; }
  bool shareLocation() const { return shareLocation_; }

  // GADMAdNetworkConnector.
  std::optional<std::string> publisherId() override;
  kw::Dictionary credentials() override { return strippedCredentials_; }
  bool testMode() override;
  std::shared_ptr<GADAdNetworkExtras> networkExtras() override;
  std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() override;
  std::optional<bool> childDirectedTreatment() override;
  int64_t userGender() override;
  std::optional<kw::Date> userBirthday() override;
  bool userHasLocation() override;
  double userLatitude() override;
  double userLongitude() override;
  double userLocationAccuracyInMeters() override;
  std::optional<std::string> userLocationDescription() override;
  std::optional<kw::Array> userKeywords() override;

  void adapterDidReceiveAdView(GADMAdNetworkAdapter&, const std::shared_ptr<kw::UIView>&) override {
  }
  void adapterDidFailAd(GADMAdNetworkAdapter&, const kw::Error&) override {}
  void adapterDidReceiveInterstitial(GADMAdNetworkAdapter&, const std::shared_ptr<void>&) override {
  }
  void adapterDidFailInterstitial(GADMAdNetworkAdapter&, const kw::Error&) override {}
  void adapterClickDidOccurInBanner(GADMAdNetworkAdapter&,
                                    const std::shared_ptr<kw::UIView>&) override {}
  void adapterWillPresentFullScreenModal(GADMAdNetworkAdapter&) override {}
  void adapterWillDismissFullScreenModal(GADMAdNetworkAdapter&) override {}
  void adapterDidDismissFullScreenModal(GADMAdNetworkAdapter&) override {}
  void adapterWillPresentInterstitial(GADMAdNetworkAdapter&) override {}
  void adapterWillDismissInterstitial(GADMAdNetworkAdapter&) override {}
  void adapterDidDismissInterstitial(GADMAdNetworkAdapter&) override {}
  void adapterWillLeaveApplication(GADMAdNetworkAdapter&) override {}

 protected:
  GADMAdNetworkConnectorBase() = default;
  // True when `adapter` is this connector's own adapter.
  bool isOwnAdapter(const GADMAdNetworkAdapter& adapter) const {
    return adapter_ && &adapter == adapter_.get();
  }
  // True while the connector is attached to a manager (not given up).
  bool isAttached() const { return !adManager_.expired(); }
  void reportClick();
  void reportImpression();
  void pingMediationURLs(const std::optional<kw::Array>& templates,
                         const std::string& defaultTemplate,
                         const std::optional<std::string>& durations,
                         const std::optional<std::string>& exitCodes);

  bool didNetworkRefresh_ = false;
  bool clicked_ = false;

 private:
  void stripCredentials();

  std::shared_ptr<GADMediationConfig> mediationConfig_;
  std::shared_ptr<GADMAdNetworkConfig> networkConfig_;
  std::shared_ptr<GADMAdNetworkAdapter> adapter_;
  std::weak_ptr<GADMDelegate> gadmDelegate_;
  std::weak_ptr<GADMAdManager> adManager_;
  kw::Dictionary strippedCredentials_;
  bool shareLocation_ = false;
};

class GADMAdNetworkConnectorBanner final : public GADMAdNetworkConnectorBase {
 public:
  static std::shared_ptr<GADMAdNetworkConnectorBanner> make() {
    return std::shared_ptr<GADMAdNetworkConnectorBanner>(new GADMAdNetworkConnectorBanner());
  }
  bool didNetworkReturn() const { return didNetworkReturn_; }

  void adapterDidReceiveAdView(GADMAdNetworkAdapter& adapter,
                               const std::shared_ptr<kw::UIView>& view) override;
  void adapterDidFailAd(GADMAdNetworkAdapter& adapter, const kw::Error& error) override;
  void adapterClickDidOccurInBanner(GADMAdNetworkAdapter& adapter,
                                    const std::shared_ptr<kw::UIView>& view) override;
  void adapterWillPresentFullScreenModal(GADMAdNetworkAdapter& adapter) override;
  void adapterWillDismissFullScreenModal(GADMAdNetworkAdapter& adapter) override;
  void adapterDidDismissFullScreenModal(GADMAdNetworkAdapter& adapter) override;
  void adapterWillLeaveApplication(GADMAdNetworkAdapter& adapter) override;

 private:
  GADMAdNetworkConnectorBanner() = default;
  bool didNetworkReturn_ = false;
};

class GADMAdNetworkConnectorInterstitial final : public GADMAdNetworkConnectorBase {
 public:
  static std::shared_ptr<GADMAdNetworkConnectorInterstitial> make() {
    return std::shared_ptr<GADMAdNetworkConnectorInterstitial>(
        new GADMAdNetworkConnectorInterstitial());
  }
  bool calledWillDismissInterstitial() const { return calledWillDismissInterstitial_; }

  void adapterDidReceiveInterstitial(GADMAdNetworkAdapter& adapter,
                                     const std::shared_ptr<void>& interstitial) override;
  void adapterDidFailInterstitial(GADMAdNetworkAdapter& adapter, const kw::Error& error) override;
  void adapterWillPresentInterstitial(GADMAdNetworkAdapter& adapter) override;
  void adapterWillDismissInterstitial(GADMAdNetworkAdapter& adapter) override;
  void adapterDidDismissInterstitial(GADMAdNetworkAdapter& adapter) override;
  void adapterWillLeaveApplication(GADMAdNetworkAdapter& adapter) override;

 private:
  GADMAdNetworkConnectorInterstitial() = default;
  bool calledWillDismissInterstitial_ = false;
};
