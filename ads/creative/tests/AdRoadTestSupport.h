// Shared set-up of the road tests: a device root, the creative runtime registered, a fresh SDK
// core, the ad server fixture, a recorder of the fetches slots start, and waits that turn the
// main run loop until something happens (guarded by host time, since web pages answer on
// their own schedule while the installed clock may be a ManualClock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ads/core/device/GADApplication.h"
#include "ads/core/public/GADBannerView.h"
#include "ads/core/public/GADInterstitial.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/testing/AdServerFixture.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "ads/creative/GADCreativeRuntime.h"
#include "ads/creative/GADMRAIDInterceptorSwitches.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace ad_road {

// Turns the main run loop until `done()` holds; false when it did not within 90 seconds of
// host time (a hung test, not a timing).
inline bool waitFor(const std::function<bool()>& done) {
  return kw::testing::spinMainUntilOnHostTime(done);
}

// Closes the ad screen `root` still presents, if any, and waits for it to go. An ad screen
// keeps itself until it is closed, so one a test left open would stay, with its web views, for
// the rest of the program.
void closeAdScreenLeftOpen(kw::UIViewController& root);

// The active-view units the SDK core page received in its updates, oldest first.
std::vector<kw::Value> unitsReceivedBy(GADSDKCoreWebView& page);

// One fetch a slot started.
struct Fetch {
  std::weak_ptr<GADSlot> slot;
  std::string adURL;
  kw::Value headers;
  std::optional<GADSlotState> stateAtFetch;
};

// Records every delegate callback of a banner as a line: "received", "failed <code>".
class RecordingBannerDelegate : public GADBannerViewDelegate {
 public:
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) override {
    events.push_back("received");
  }
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                         const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code));
    lastError = error;
  }
  std::vector<std::string> events;
  GADRequestError lastError;
};

// Records every delegate callback of an interstitial as a line: "received", "failed <code>",
// "will present", "will dismiss", "did dismiss".
class RecordingInterstitialDelegate : public GADInterstitialDelegate {
 public:
  void interstitialDidReceiveAd(const std::shared_ptr<GADInterstitial>&) override {
    events.push_back("received");
  }
  void interstitialDidFailToReceiveAdWithError(const std::shared_ptr<GADInterstitial>&,
                                               const GADRequestError& error) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  void interstitialWillPresentScreen(const std::shared_ptr<GADInterstitial>&) override {
    events.push_back("will present");
  }
  void interstitialWillDismissScreen(const std::shared_ptr<GADInterstitial>&) override {
    events.push_back("will dismiss");
  }
  void interstitialDidDismissScreen(const std::shared_ptr<GADInterstitial>&) override {
    events.push_back("did dismiss");
  }
  std::vector<std::string> events;
};

class AdRoadTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The interceptor's count as the creative runtime keeps it.
  static int64_t interceptorCount();
  static GADCountedMRAIDInterceptorSwitches& interceptor();

  // A banner of 320 x 50 with a root view controller, the delegate and a state recorder.
  struct Banner {
    std::shared_ptr<GADBannerView> view;
    std::shared_ptr<RecordingBannerDelegate> delegate;
    std::shared_ptr<std::vector<GADSlotState>> states;
  };
  Banner makeBanner(const std::string& adUnitID = "unit/banner");
  // A request whose extras carry `extras`.
  static std::shared_ptr<GADRequest> requestWith(GADExtras extras);

  std::unique_ptr<AdServerFixture> server_;
  std::shared_ptr<kw::UIViewController> root_ = std::make_shared<kw::UIViewController>();
  std::shared_ptr<std::vector<Fetch>> fetches_ = std::make_shared<std::vector<Fetch>>();
};

// The key window over a test's root controller, and the full-screen notices the ad library
// posts while it is up, for tests that present ads full screen. Going away, it stops listening
// and hides the window.
class FullScreenStage {
 public:
  FullScreenStage(const std::shared_ptr<kw::UIViewController>& root, kw::CGRect frame);
  ~FullScreenStage();
  FullScreenStage(const FullScreenStage&) = delete;
  FullScreenStage& operator=(const FullScreenStage&) = delete;

  // Calls `heard` for each notice `name` while the stage lives.
  void observe(const std::string& name, std::function<void()> heard);

  std::shared_ptr<kw::UIWindow> window;
  // The names of the will-present and did-dismiss notices heard, in order.
  std::vector<std::string> notifications;

 private:
  std::vector<kw::ObserverToken> tokens_;
};

}  // namespace ad_road
