// The public interface between ad mediation and every ad network adapter, built in or the
// publisher's, and the names of the adapters present in the process.
//
// GADMAdNetworkAdapter is what an adapter is: made by its registered class's factory with a
// connector, asked for a banner or an interstitial, told to stop being a delegate. Its class
// side (adapterVersion, networkExtrasClass) is answered by the registered class description:
// class operations "adapterVersion" and "networkExtrasClass" and, for the version, the class
// object (GADMAdNetworkAdapterClass). GADMAdNetworkConnector is what an adapter talks to:
// credentials and targeting in, results out. An adapter keeps its connector without owning
// it, names itself in every result and calls nothing after stopBeingDelegate.
//
// The scan behind availableAdapterNames is the mediation library's (GADMediationClasses, kept in
// GADAdapterScan); with none registered no adapter is known. Adapters and connectors live on the
// main thread; availableAdapterNames is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/core/public/GADAdSize.h"
#include "ads/core/public/GADRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

class GADMAdNetworkAdapter;

class GADMAdNetworkConnector {
 public:
  virtual ~GADMAdNetworkConnector() = default;

  virtual std::optional<std::string> publisherId() = 0;
  virtual kw::Dictionary credentials() = 0;
  virtual bool testMode() = 0;
  virtual std::shared_ptr<GADAdNetworkExtras> networkExtras() = 0;
  virtual std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() = 0;
  virtual std::optional<bool> childDirectedTreatment() = 0;
  virtual int64_t userGender() = 0;
  virtual std::optional<kw::Date> userBirthday() = 0;
  virtual bool userHasLocation() = 0;
  virtual double userLatitude() = 0;
  virtual double userLongitude() = 0;
  virtual double userLocationAccuracyInMeters() = 0;
  virtual std::optional<std::string> userLocationDescription() = 0;
  virtual std::optional<kw::Array> userKeywords() = 0;

  // Results. The interstitial is the network's own object, kept for presentation.
  virtual void adapterDidReceiveAdView(GADMAdNetworkAdapter& adapter,
                                       const std::shared_ptr<kw::UIView>& view) = 0;
  virtual void adapterDidFailAd(GADMAdNetworkAdapter& adapter, const kw::Error& error) = 0;
  virtual void adapterDidReceiveInterstitial(GADMAdNetworkAdapter& adapter,
                                             const std::shared_ptr<void>& interstitial) = 0;
  virtual void adapterDidFailInterstitial(GADMAdNetworkAdapter& adapter,
                                          const kw::Error& error) = 0;
  virtual void adapterClickDidOccurInBanner(GADMAdNetworkAdapter& adapter,
                                            const std::shared_ptr<kw::UIView>& view) = 0;
  virtual void adapterWillPresentFullScreenModal(GADMAdNetworkAdapter& adapter) = 0;
  virtual void adapterWillDismissFullScreenModal(GADMAdNetworkAdapter& adapter) = 0;
  virtual void adapterDidDismissFullScreenModal(GADMAdNetworkAdapter& adapter) = 0;
  virtual void adapterWillPresentInterstitial(GADMAdNetworkAdapter& adapter) = 0;
  virtual void adapterWillDismissInterstitial(GADMAdNetworkAdapter& adapter) = 0;
  virtual void adapterDidDismissInterstitial(GADMAdNetworkAdapter& adapter) = 0;
  virtual void adapterWillLeaveApplication(GADMAdNetworkAdapter& adapter) = 0;
};

class GADMAdNetworkAdapter {
 public:
  virtual ~GADMAdNetworkAdapter() = default;

  // Called once, right after the class's factory made the adapter; the connector is not owned.
  virtual void initWithGADMAdNetworkConnector(std::weak_ptr<GADMAdNetworkConnector> connector) = 0;
  virtual void getBannerWithSize(const GADAdSize& size) = 0;
  virtual void getInterstitial() = 0;
  virtual void stopBeingDelegate() = 0;
  virtual bool isBannerAnimationOK(int64_t animationType) = 0;
  virtual void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>& controller) = 0;
  // Optional: false when the adapter does not answer changeAdSizeTo:.
  virtual bool changeAdSizeTo(const GADAdSize&) { return false; }

  // The adapter class names, or nullopt when there is none.
  static std::optional<std::set<std::string>> availableAdapterNames();
};

// The class side of an adapter class (registered with ClassDescription::classObject).
class GADMAdNetworkAdapterClass {
 public:
  virtual ~GADMAdNetworkAdapterClass() = default;
  virtual std::string adapterVersion() const = 0;
  // The class name of the publisher's extras for this network, or nullopt.
  virtual std::optional<std::string> networkExtrasClass() const = 0;
};
