// Shared set-up of the mediation tests: scripted adapters (registered test classes driven by
// their credentials), a bridge that records what the manager and the connectors tell it, and
// helpers that build configurations from JSON text.
//
// A scripted adapter reads credentials["script"]:
//   "deliver"  answers a banner (or interstitial) inside the request;
//   "later"    answers on a later main-loop turn;
//   "fail"     fails inside the request with credentials["domain"] (default "com.dadoza.ads")
//              and credentials["code"] (default 1);
//   "never"    answers nothing until the test calls answer() or fail();
//   "stubborn" as "never", and keeps answering after stopBeingDelegate.
// Every adapter made is kept in ScriptedAdapter::live(), in order of creation (tests clear it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "ads/core/stats/GADStatistics.h"
#include "ads/mediation/GADMDelegate.h"
#include "ads/mediation/GADMediationConfig.h"
#include "platform/uikit/UIView.h"

namespace mediation_testing {

class ScriptedAdapter : public GADMAdNetworkAdapter,
                        public std::enable_shared_from_this<ScriptedAdapter> {
 public:
  static constexpr const char* kClassName = "KWScriptedAdapter";
  static std::vector<std::shared_ptr<ScriptedAdapter>>& live();
  // Registers KWScriptedAdapter, its subclass KWScriptedAdapterChild (which declares nothing
  // itself), the old-API KWOldAPIAdapter and KWNotAnAdapter (answers getBannerWithSize: but
  // declares no adapter protocol). Idempotent.
  static void registerClasses();

  void initWithGADMAdNetworkConnector(std::weak_ptr<GADMAdNetworkConnector> connector) override;
  void getBannerWithSize(const GADAdSize& size) override;
  void getInterstitial() override;
  void stopBeingDelegate() override { stopped = true; }
  bool isBannerAnimationOK(int64_t) override { return true; }
  void presentInterstitialFromRootViewController(
      const std::shared_ptr<kw::UIViewController>&) override {
    ++presented;
  }

  // Answers now through the connector (a banner view, or the interstitial object).
  void answer();
  void fail(const std::string& domain, int64_t code);
  std::shared_ptr<GADMAdNetworkConnector> connector() const { return connector_.lock(); }

  std::string script;
  bool interstitial = false;
  bool stopped = false;
  int requests = 0;
  int presented = 0;
  std::shared_ptr<kw::UIView> view = std::make_shared<kw::UIView>();

 private:
  void run();
  std::weak_ptr<GADMAdNetworkConnector> connector_;
};

// Records what the manager and the connectors tell the bridge, and keeps real slot statistics.
class RecordingBridge : public GADMDelegate {
 public:
  std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() override {
    return rootViewController;
  }
  void gadmDidReceiveAd(const std::shared_ptr<kw::UIView>&) override { events.push_back("ad"); }
  void gadmDidReceiveInterstitial(const std::shared_ptr<void>&) override {
    events.push_back("interstitial");
  }
  void gadmDidFailToReceiveAdWithError(const GADRequestError& e) override {
    events.push_back("failed " + std::to_string(e.code));
  }
  void gadmBannerAdRefreshFailedWithError(const GADRequestError& e) override {
    events.push_back("refresh failed " + std::to_string(e.code));
  }
  void gadmWillPresentFullScreenModal() override { events.push_back("will present"); }
  void gadmWillDismissFullScreenModal() override { events.push_back("will dismiss"); }
  void gadmDidDismissFullScreenModal() override { events.push_back("did dismiss"); }
  void gadmWillPresentInterstitial() override { events.push_back("will present interstitial"); }
  void gadmWillDismissInterstitial() override { events.push_back("will dismiss interstitial"); }
  void gadmDidDismissInterstitial() override { events.push_back("did dismiss interstitial"); }
  void gadmWillLeaveApplication() override { events.push_back("leave"); }
  bool gadmTestMode() override { return testMode; }
  std::shared_ptr<GADAdNetworkExtras> networkExtrasFor(const std::string& name) override {
    return extras && extras->className() == name ? extras : nullptr;
  }
  int64_t userGender() override { return 0; }
  std::optional<kw::Date> userBirthday() override { return std::nullopt; }
  std::optional<GADLocation> userLocation() override { return location; }
  std::optional<kw::Array> userKeywords() override { return std::nullopt; }
  std::optional<bool> childDirectedTreatment() override { return std::nullopt; }
  void startTimingAdapter() override { stats.startTimingAdapter(); }
  void resetTimingAdapters() override { stats.resetTimingAdapters(); }
  void endTimingAdapterWithExitCode(int64_t code) override {
    stats.endTimingAdapterWithExitCode(code);
  }
  // Each read is kept: the pings read the lists and clear them.
  std::optional<std::string> adapterDurationsParameter() override {
    durationReads.push_back(stats.adapterDurationsParameter().value_or(""));
    return stats.adapterDurationsParameter();
  }
  std::optional<std::string> adapterExitCodesParameter() override {
    exitCodeReads.push_back(stats.adapterExitCodesParameter().value_or(""));
    return stats.adapterExitCodesParameter();
  }

  std::vector<std::string> events;
  std::vector<std::string> durationReads;
  std::vector<std::string> exitCodeReads;
  bool testMode = false;
  std::shared_ptr<kw::UIViewController> rootViewController;
  std::shared_ptr<GADAdNetworkExtras> extras;
  std::optional<GADLocation> location;
  GADSlotStatistics stats;
};

// A connector that records what the adapter tells it and answers fixed targeting.
class RecordingConnector final : public GADMAdNetworkConnector {
 public:
  std::optional<std::string> publisherId() override { return std::nullopt; }
  kw::Dictionary credentials() override { return credentialsValue; }
  bool testMode() override { return true; }
  std::shared_ptr<GADAdNetworkExtras> networkExtras() override { return extras; }
  std::shared_ptr<kw::UIViewController> viewControllerForPresentingModalView() override {
    return controller;
  }
  std::optional<bool> childDirectedTreatment() override { return std::nullopt; }
  int64_t userGender() override { return 2; }
  std::optional<kw::Date> userBirthday() override { return kw::Date{1000.0}; }
  bool userHasLocation() override { return true; }
  double userLatitude() override { return 48.5; }
  double userLongitude() override { return 9.25; }
  double userLocationAccuracyInMeters() override { return 30; }
  std::optional<std::string> userLocationDescription() override { return "Tübingen"; }
  std::optional<kw::Array> userKeywords() override { return kw::Array{"boats"}; }

  void adapterDidReceiveAdView(GADMAdNetworkAdapter&, const std::shared_ptr<kw::UIView>&) override {
    events.push_back("ad");
  }
  void adapterDidFailAd(GADMAdNetworkAdapter&, const kw::Error& e) override {
    events.push_back("failed " + e.domain + " " + std::to_string(e.code) + " " +
                     e.localizedDescription());
  }
  void adapterDidReceiveInterstitial(GADMAdNetworkAdapter&, const std::shared_ptr<void>&) override {
    events.push_back("interstitial");
  }
  void adapterDidFailInterstitial(GADMAdNetworkAdapter&, const kw::Error& e) override {
    events.push_back("interstitial failed " + e.domain + " " + std::to_string(e.code) + " " +
                     e.localizedDescription());
  }
  void adapterClickDidOccurInBanner(GADMAdNetworkAdapter&,
                                    const std::shared_ptr<kw::UIView>&) override {
    events.push_back("click");
  }
  void adapterWillPresentFullScreenModal(GADMAdNetworkAdapter&) override {
    events.push_back("will present");
  }
  void adapterWillDismissFullScreenModal(GADMAdNetworkAdapter&) override {
    events.push_back("will dismiss");
  }
  void adapterDidDismissFullScreenModal(GADMAdNetworkAdapter&) override {
    events.push_back("did dismiss");
  }
  void adapterWillPresentInterstitial(GADMAdNetworkAdapter&) override {
    events.push_back("will present interstitial");
  }
  void adapterWillDismissInterstitial(GADMAdNetworkAdapter&) override {
    events.push_back("will dismiss interstitial");
  }
  void adapterDidDismissInterstitial(GADMAdNetworkAdapter&) override {
    events.push_back("did dismiss interstitial");
  }
  void adapterWillLeaveApplication(GADMAdNetworkAdapter&) override { events.push_back("leave"); }

  kw::Dictionary credentialsValue;
  std::shared_ptr<GADAdNetworkExtras> extras;
  std::shared_ptr<kw::UIViewController> controller = std::make_shared<kw::UIViewController>();
  std::vector<std::string> events;
};

// The configuration of `json` for the ad unit "unit/mediated"; fails the test when it does
// not parse.
std::shared_ptr<GADMediationConfig> configFromJSON(const std::string& json);
// One network entry of a scripted adapter: {"id": id, "adapters": [...], "data": {...}}.
std::string scriptedNetwork(const std::string& id, const std::string& script,
                            const std::string& moreData = "");

}  // namespace mediation_testing
