// Custom events: ad classes of the publisher's own in the mediation waterfall.
//
// A publisher class registers itself in the ClassRegistry under its name, declares the
// protocol "GADCustomEventBanner" and/or "GADCustomEventInterstitial" and gives a factory for
// the matching interface below. A network entry whose adapter is GADMAdapterCustomEvents names
// the class in its "class_name" credential; the adapter makes it, hands it the "parameter" and
// "label" credentials and a GADCustomEventRequest, and passes its callbacks on to the
// waterfall. Per-label extras reach custom events through GADCustomEventExtras registered on
// the ad request.
//
// Main thread only. A custom event holds its delegate weakly; after the adapter lets go of it
// (setDelegate(nullptr)) its callbacks reach nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/public/GADAdSize.h"
#include "ads/core/public/GADRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

class GADMAdNetworkConnector;
class GADMAdapterCustomEvents;

// The slot request's targeting as it was when the custom event was asked. Immutable.
class GADCustomEventRequest {
 public:
  int64_t userGender() const { return userGender_; }
  const std::optional<kw::Date>& userBirthday() const { return userBirthday_; }
  bool userHasLocation() const { return userHasLocation_; }
  double userLatitude() const { return userLatitude_; }
  double userLongitude() const { return userLongitude_; }
  double userLocationAccuracyInMeters() const { return userLocationAccuracyInMeters_; }
  const std::optional<std::string>& userLocationDescription() const {
    return userLocationDescription_;
  }
  const std::optional<kw::Array>& userKeywords() const { return userKeywords_; }
  // The extras the publisher registered for this custom event's label, or nullopt.
  const std::optional<kw::Dictionary>& additionalParameters() const {
    return additionalParameters_;
  }
  bool isTesting() const { return isTesting_; }

 private:
  friend class GADMAdapterCustomEvents;
  GADCustomEventRequest() = default;
  // Copies the targeting from `connector`; the extras are those of `label`.
  static std::shared_ptr<const GADCustomEventRequest> initWithConnector(
      GADMAdNetworkConnector& connector, const std::optional<std::string>& label);

  int64_t userGender_ = 0;
  std::optional<kw::Date> userBirthday_;
  bool userHasLocation_ = false;
  double userLatitude_ = 0;
  double userLongitude_ = 0;
  double userLocationAccuracyInMeters_ = 0;
  std::optional<std::string> userLocationDescription_;
  std::optional<kw::Array> userKeywords_;
  std::optional<kw::Dictionary> additionalParameters_;
  bool isTesting_ = false;
};

// Extras per custom-event label, registered on the GADRequest by the publisher.
class GADCustomEventExtras : public GADAdNetworkExtras {
 public:
  static constexpr const char* kClassName = "GADCustomEventExtras";
  std::string className() const override { return kClassName; }

  // Stores `extras` under `label`; nullopt extras remove the label's entry. A missing label
  // stores nothing and says so in the publisher log.
  void setExtras(const std::optional<kw::Dictionary>& extras,
                 const std::optional<std::string>& label);
  std::optional<kw::Dictionary> extrasForLabel(std::string_view label) const;
  void removeAllExtras() { extras_.clear(); }
  // Label to extras.
  kw::Dictionary& allExtras() { return extras_; }
  const kw::Dictionary& extras() const { return extras_; }
  void setAllExtras(kw::Dictionary extras) { extras_ = std::move(extras); }

 private:
  kw::Dictionary extras_;
};

class GADCustomEventBanner;
class GADCustomEventInterstitial;

// What a banner custom event tells the adapter. Every call names the custom event.
class GADCustomEventBannerDelegate {
 public:
  virtual ~GADCustomEventBannerDelegate() = default;
  virtual void customEventBannerDidReceiveAd(GADCustomEventBanner& customEvent,
                                             const std::shared_ptr<kw::UIView>& view) = 0;
  virtual void customEventBannerDidFailAd(GADCustomEventBanner& customEvent,
                                          const kw::Error& error) = 0;
  virtual void customEventBannerClickDidOccurInAd(GADCustomEventBanner& customEvent,
                                                  const std::shared_ptr<kw::UIView>& view) = 0;
  virtual void customEventBannerWillPresentModal(GADCustomEventBanner& customEvent) = 0;
  virtual void customEventBannerWillDismissModal(GADCustomEventBanner& customEvent) = 0;
  virtual void customEventBannerDidDismissModal(GADCustomEventBanner& customEvent) = 0;
  virtual void customEventBannerWillLeaveApplication(GADCustomEventBanner& customEvent) = 0;
  virtual std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() = 0;
};

// What an interstitial custom event tells the adapter. The ad object is the custom event's own.
class GADCustomEventInterstitialDelegate {
 public:
  virtual ~GADCustomEventInterstitialDelegate() = default;
  virtual void customEventInterstitialDidReceiveAd(GADCustomEventInterstitial& customEvent,
                                                   const std::shared_ptr<void>& ad) = 0;
  virtual void customEventInterstitialDidFailAd(GADCustomEventInterstitial& customEvent,
                                                const kw::Error& error) = 0;
  virtual void customEventInterstitialWillPresent(GADCustomEventInterstitial& customEvent) = 0;
  virtual void customEventInterstitialWillDismiss(GADCustomEventInterstitial& customEvent) = 0;
  virtual void customEventInterstitialDidDismiss(GADCustomEventInterstitial& customEvent) = 0;
  virtual void customEventInterstitialWillLeaveApplication(
      GADCustomEventInterstitial& customEvent) = 0;
};

// A publisher's banner ad class (protocol "GADCustomEventBanner").
class GADCustomEventBanner {
 public:
  static constexpr const char* kProtocol = "GADCustomEventBanner";
  virtual ~GADCustomEventBanner() = default;
  virtual void requestBannerAd(const GADAdSize& adSize, const std::optional<std::string>& parameter,
                               const std::optional<std::string>& label,
                               const std::shared_ptr<const GADCustomEventRequest>& request) = 0;
  virtual std::shared_ptr<GADCustomEventBannerDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<GADCustomEventBannerDelegate> delegate) = 0;
};

// A publisher's interstitial ad class (protocol "GADCustomEventInterstitial").
class GADCustomEventInterstitial {
 public:
  static constexpr const char* kProtocol = "GADCustomEventInterstitial";
  virtual ~GADCustomEventInterstitial() = default;
  virtual void requestInterstitialAd(
      const std::optional<std::string>& parameter, const std::optional<std::string>& label,
      const std::shared_ptr<const GADCustomEventRequest>& request) = 0;
  virtual void presentFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& rootViewController) = 0;
  virtual std::shared_ptr<GADCustomEventInterstitialDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<GADCustomEventInterstitialDelegate> delegate) = 0;
};
