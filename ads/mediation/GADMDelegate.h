// GADMDelegate: what the mediation manager and its connectors ask of the bridge to the slot
// (GADMediationGlue): results, full-screen and leave-application notices, the slot request's
// targeting for adapters, and the slot statistics' per-network timings and exit codes.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADLocation.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

class GADMDelegate {
 public:
  virtual ~GADMDelegate() = default;

  virtual std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() = 0;
  virtual void gadmDidReceiveAd(const std::shared_ptr<kw::UIView>& view) = 0;
  virtual void gadmDidReceiveInterstitial(const std::shared_ptr<void>& interstitial) = 0;
  virtual void gadmDidFailToReceiveAdWithError(const GADRequestError& error) = 0;
  virtual void gadmBannerAdRefreshFailedWithError(const GADRequestError& error) = 0;
  virtual void gadmWillPresentFullScreenModal() = 0;
  virtual void gadmWillDismissFullScreenModal() = 0;
  virtual void gadmDidDismissFullScreenModal() = 0;
  virtual void gadmWillPresentInterstitial() = 0;
  virtual void gadmWillDismissInterstitial() = 0;
  virtual void gadmDidDismissInterstitial() = 0;
  virtual void gadmWillLeaveApplication() = 0;
  virtual bool gadmTestMode() = 0;
  virtual std::shared_ptr<GADAdNetworkExtras> networkExtrasFor(const std::string& className) = 0;
  virtual int64_t userGender() = 0;
  virtual std::optional<kw::Date> userBirthday() = 0;
  virtual std::optional<GADLocation> userLocation() = 0;
  virtual std::optional<kw::Array> userKeywords() = 0;
  virtual std::optional<bool> childDirectedTreatment() = 0;
  virtual void startTimingAdapter() = 0;
  virtual void resetTimingAdapters() = 0;
  virtual void endTimingAdapterWithExitCode(int64_t exitCode) = 0;
  virtual std::optional<std::string> adapterDurationsParameter() = 0;
  virtual std::optional<std::string> adapterExitCodesParameter() = 0;
};
