// GADMediationGlue: the mediation bridge of one slot, the ads core's GADMToGADGlue as the
// mediation library makes it. The slot hands it each mediation response's configuration; it
// checks that the requested ad type and the configuration agree, runs the waterfall in its
// GADMAdManager and, as the manager's GADMDelegate, turns results into slot calls, hands the
// slot request's targeting to adapters and keeps per-network timings in the slot statistics.
//
// A cancelled bridge mediates again: the next requestAdWithType reattaches the manager.
// Main thread only; made with make().
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/seams/GADMToGADGlue.h"
#include "ads/mediation/GADMAdManager.h"
#include "ads/mediation/GADMDelegate.h"
#include "ads/mediation/GADMediationConfig.h"

class GADMediationGlue : public GADMToGADGlue,
                         public GADMDelegate,
                         public std::enable_shared_from_this<GADMediationGlue> {
 public:
  static std::shared_ptr<GADMediationGlue> make();
  ~GADMediationGlue() override;

  const std::shared_ptr<GADMAdManager>& mediationManager() const { return mediationManager_; }
  const std::shared_ptr<GADMediationConfig>& mediationConfig() const { return mediationConfig_; }
  std::shared_ptr<void> mediatedInterstitial() const { return mediatedInterstitial_.lock(); }

  // GADMToGADGlue.
  void cancel() override;
  void requestAdWithType(const std::shared_ptr<GADAdType>& type,
                         const std::shared_ptr<GADMConfig>& config) override;
  bool changeAdTypeTo(const std::shared_ptr<GADAdType>& type) override;
  void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller) override;
  std::optional<std::string> receivedAdapterClassName() const override;

  // Whether `requested` and the configuration's type agree; on a mismatch the slot is told.
  bool hasConsistentMediationConfigForAdType(const std::shared_ptr<GADAdType>& requested);

  // GADMDelegate.
  std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() override;
  void gadmDidReceiveAd(const std::shared_ptr<kw::UIView>& view) override;
  void gadmDidReceiveInterstitial(const std::shared_ptr<void>& interstitial) override;
  void gadmDidFailToReceiveAdWithError(const GADRequestError& error) override;
  void gadmBannerAdRefreshFailedWithError(const GADRequestError& error) override;
  void gadmWillPresentFullScreenModal() override;
  void gadmWillDismissFullScreenModal() override;
  void gadmDidDismissFullScreenModal() override;
  void gadmWillPresentInterstitial() override { gadmWillPresentFullScreenModal(); }
  void gadmWillDismissInterstitial() override { gadmWillDismissFullScreenModal(); }
  void gadmDidDismissInterstitial() override { gadmDidDismissFullScreenModal(); }
  void gadmWillLeaveApplication() override;
  bool gadmTestMode() override;
  std::shared_ptr<GADAdNetworkExtras> networkExtrasFor(const std::string& className) override;
  int64_t userGender() override;
  std::optional<kw::Date> userBirthday() override;
  std::optional<GADLocation> userLocation() override;
  std::optional<kw::Array> userKeywords() override;
  std::optional<bool> childDirectedTreatment() override;
  void startTimingAdapter() override;
  void resetTimingAdapters() override;
  void endTimingAdapterWithExitCode(int64_t exitCode) override;
  std::optional<std::string> adapterDurationsParameter() override;
  std::optional<std::string> adapterExitCodesParameter() override;

 private:
  GADMediationGlue() = default;
  void failConsistency(int64_t code, const std::string& message);

  std::shared_ptr<GADMAdManager> mediationManager_ = GADMAdManager::make();
  std::shared_ptr<GADMediationConfig> mediationConfig_;
  std::weak_ptr<void> mediatedInterstitial_;
};
