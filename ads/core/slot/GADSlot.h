// GADSlot: the controller behind every banner view and interstitial. It takes a request, has
// the SDK core turn the request and the slot's own parameters into an ad URL (or a ready
// ad), fetches the ad, installs it in its web view, reloads on a timer, and reports to its
// owner through three delegates:
//   GADSlotDelegate           the owning ad object: geometry, reload permission, ad views;
//   GADSlotAdEventDelegate    ad-content events (loaded, failed, screens, leaving the app);
//   GADSlotAdResponseDelegate decides what a fetched ad is (the slot itself by default).
//
// Request states: GADSlotState below, numbered 0 to 8. A request is refused from waiting for
// the ad URL to rendering, and once invalidated. Each change goes through one named state
// operation; the slot holds at most one raise of the MRAID interceptor's count, taken whenever
// a request starts (waiting for the ad URL, whatever the last request ended in) and given back
// once on whichever road the request leaves by (core not loaded, valid ad, failed, a cancel,
// the invalidation or the slot's end).
//
// Made with make(); delegates are held weakly. Requests start on the caller's thread (the
// main thread); the SDK core's questions (setRequestID, requestParameters) arrive on its
// queue; everything else arrives on the main thread. State is atomic and the fields the core's
// queue writes are guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADAdFetcher.h"
#include "ads/core/public/GADAdSize.h"
#include "ads/core/public/GADInAppPurchase.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/public/GADRequestError.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/seams/GADMToGADGlue.h"
#include "ads/core/slot/GADActiveViewMonitor.h"
#include "ads/core/stats/GADStatisticDictionary.h"
#include "ads/core/stats/GADStatistics.h"
#include "ads/core/web/GADSDKCoreController.h"
#include "ads/core/web/GADWebView.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"

class GADSlot;

// The slot's request state. The numbers are the state's own: logs and diagnostics show them.
enum class GADSlotState : int64_t {
  Idle = 0,              // no request running (initially, after a cancel, before each fetch)
  SDKCoreNotLoaded = 1,  // the JavaScript core could not be loaded
  WaitingForAdURL = 2,   // asked the JavaScript core for the ad URL
  ReceivedAdURL = 3,     // the ad URL arrived
  FetchingAd = 4,        // fetching the ad (also: processing a mediation response)
  RenderingAd = 5,       // the ad's page is loading in the web view
  ValidAd = 6,           // a valid ad is on display
  Failed = 7,            // the request failed
  Invalidated = 8,       // the owner is going away; never left
};

// The state's number, for logs and test output.
std::ostream& operator<<(std::ostream& out, GADSlotState state);

// Posted on the default centre, with the slot as object, when the creative's place on the
// screen changed with a turn of the device.
inline constexpr const char* kGADSlotCreativeOrientationChanged =
    "gad_slot_creative_orientation_changed";

// Every operation is optional; nullopt (or nullptr) stands for "does not answer".
class GADSlotDelegate {
 public:
  virtual ~GADSlotDelegate() = default;
  virtual std::optional<bool> slotShouldReloadCurrentRequest(GADSlot&) { return std::nullopt; }
  virtual std::optional<kw::CGRect> slotFrame() { return std::nullopt; }
  virtual std::optional<kw::CGRect> slotBounds() { return std::nullopt; }
  virtual std::optional<kw::Dictionary> coordinatesOfContentInScreen(const kw::UIScreen&) {
    return std::nullopt;
  }
  virtual std::shared_ptr<GADInAppPurchaseDelegate> inAppPurchaseDelegate() { return nullptr; }
  virtual std::shared_ptr<kw::UIViewController> rootViewController() { return nullptr; }
  // The view a swipe on the ad is watched on (the banner view itself).
  virtual std::shared_ptr<kw::UIView> swipeToViewControllerView() { return nullptr; }
  virtual std::optional<bool> createdOnMediationRequest() { return std::nullopt; }
  // False when the delegate does not answer.
  virtual bool slotDidReceiveAdView(GADSlot&, const std::shared_ptr<kw::UIView>&) { return false; }
  virtual bool setAdSizeAndReload(const GADAdSize&, bool) { return false; }
  virtual std::optional<std::vector<GADAdSize>> validAdSizes() { return std::nullopt; }
  virtual bool slotWillResizeToAdSize(GADSlot&, const GADAdSize&) { return false; }
  virtual std::optional<bool> slotShouldUseCustomRenderingForAd(GADSlot&,
                                                                const std::shared_ptr<GADAd>&) {
    return std::nullopt;
  }
  // A named message of the ad's creative (info nullopt when the creative sent none).
  virtual void slotDidReceiveAppEvent(GADSlot&, const std::string&,
                                      const std::optional<std::string>&) {}
};

class GADSlotAdEventDelegate {
 public:
  virtual ~GADSlotAdEventDelegate() = default;
  virtual void slotFinishedLoadingAdContent(GADSlot& slot) = 0;
  virtual void slotDidFailToLoadAdContentWithError(GADSlot& slot, const GADRequestError& e) = 0;
  virtual void slotWillPresentScreen(GADSlot&) {}
  virtual void slotWillDismissScreen(GADSlot&) {}
  virtual void slotDidDismissScreen(GADSlot&) {}
  virtual void slotWillLeaveApplication(GADSlot&) {}
};

class GADSlotAdResponseDelegate {
 public:
  virtual ~GADSlotAdResponseDelegate() = default;
  // True when the ad was taken.
  virtual bool slotDidReceiveAd(GADSlot& slot, const std::shared_ptr<GADAd>& ad) = 0;
  virtual void slotDidFailToReceiveAdWithError(GADSlot& slot,
                                               const std::optional<GADRequestError>& error) = 0;
};

class GADSlot : public GADSDKCoreControllerDelegate,
                public GADSlotAdResponseDelegate,
                public GADAdFetcherDelegate,
                public GADActiveViewMonitorDelegate,
                public GADWebViewActiveViewMonitoring,
                public std::enable_shared_from_this<GADSlot> {
 public:
  // Replaces the ad fetcher for tests that stop at the fetch (nullptr: the ad fetcher); the
  // slot hears the outcome through adFetcherDidFetchAd / adFetcherDidFailToFetchAdWithError.
  using AdFetchStarter =
      std::function<void(const std::shared_ptr<GADSlot>& slot, const std::shared_ptr<GADAd>& ad,
                         const kw::Value& headers, const std::shared_ptr<GADRequest>& request)>;
  static void setAdFetchStarter(AdFetchStarter starter);

  // A slot whose web view has `frame`.
  static std::shared_ptr<GADSlot> make(kw::CGRect frame = kw::CGRectZero);
  ~GADSlot() override;
  GADSlot(const GADSlot&) = delete;
  GADSlot& operator=(const GADSlot&) = delete;

  std::string description() const;

  // Delegates (not owned).
  std::shared_ptr<GADSlotDelegate> slotDelegate() const { return slotDelegate_.lock(); }
  void setSlotDelegate(std::weak_ptr<GADSlotDelegate> d) { slotDelegate_ = std::move(d); }
  std::shared_ptr<GADSlotAdEventDelegate> adEventDelegate() const {
    return adEventDelegate_.lock();
  }
  void setAdEventDelegate(std::weak_ptr<GADSlotAdEventDelegate> d) {
    adEventDelegate_ = std::move(d);
  }
  std::shared_ptr<GADSlotAdResponseDelegate> adResponseDelegate() const {
    return adResponseDelegate_.lock();
  }
  void setAdResponseDelegate(std::weak_ptr<GADSlotAdResponseDelegate> d) {
    adResponseDelegate_ = std::move(d);
  }

  const std::string& adUnitID() const { return adUnitID_; }
  void setAdUnitID(std::string adUnitID);
  bool hasAutoRefreshed() const { return hasAutoRefreshed_; }
  void mediatedAdNetworkAutoRefreshed() { hasAutoRefreshed_ = true; }
  bool manualImpressionsEnabled() const { return manualImpressionsEnabled_; }
  void setManualImpressionsEnabled(bool enabled) { manualImpressionsEnabled_ = enabled; }
  std::shared_ptr<GADAd> ad() const { return ad_; }
  std::shared_ptr<GADAd> loadingAd() const { return loadingAd_; }
  std::shared_ptr<GADAdType> adType() const { return adType_; }
  std::shared_ptr<GADRequest> request() const { return request_; }
  std::optional<uint64_t> timeLastLoaded() const { return timeLastLoaded_; }
  const std::shared_ptr<GADWebView>& webView() const { return webView_; }
  const std::shared_ptr<GADSlotWebViewDelegate>& webViewDelegate() const {
    return webViewDelegate_;
  }
  // Puts `delegate` on the web view as the slot's web-view delegate (an ad-network creative's
  // own watcher); the next HTML ad puts the banner web-view delegate back.
  void setWebViewDelegate(std::shared_ptr<GADSlotWebViewDelegate> delegate);
  // An ad network's script creative: into the web view under its own watcher, which reports
  // the ad once the page drew (or fails it on a passback or a page that never draws).
  void loadAdNetworkJavaScriptRequest(const std::shared_ptr<GADAd>& ad);
  GADSlotStatistics& slotStats() { return slotStats_; }
  double reloadInterval() const { return reloadInterval_; }
  bool hasReloadTimer() const { return reloadTimer_ != nullptr; }
  bool isReloadable() const { return reloadable_; }
  std::optional<std::string> requestID() const;
  kw::CGSize newAdSize() const { return newAdSize_; }
  const std::shared_ptr<GADMToGADGlue>& adMediationGlue() const { return adMediationGlue_; }

  // Ad type.
  void setAdType(std::shared_ptr<GADAdType> type) {
    setAdTypeAndReloadRequest(std::move(type), true);
  }
  void setAdTypeAndReloadRequest(std::shared_ptr<GADAdType> type, bool reload);

  // The request road. loadRequest answers whether the request was accepted.
  bool loadRequest(std::shared_ptr<GADRequest> request) {
    return loadRequestAutoRefresh(std::move(request), false);
  }
  bool loadRequestAutoRefresh(std::shared_ptr<GADRequest> request, bool autoRefresh);
  bool isMakingRequest() const;
  bool shouldMakeRequest(const std::shared_ptr<GADRequest>& request) const;

  // Fetching.
  void loadAd(const std::shared_ptr<GADAd>& ad, const kw::Value& headers) override;
  void adFetcherDidFetchAd(const std::shared_ptr<GADAd>& ad);
  void adFetcherDidFailToFetchAdWithError(const std::optional<GADRequestError>& error);
  void adFetcherDidFetchAd(GADAdFetcher&, const std::shared_ptr<GADAd>& ad) override {
    adFetcherDidFetchAd(ad);
  }
  void adFetcherDidFailToFetchAdWithError(GADAdFetcher&, const GADRequestError& error) override {
    adFetcherDidFailToFetchAdWithError(std::optional<GADRequestError>(error));
  }
  const std::shared_ptr<GADAdFetcher>& adFetcher() const { return adFetcher_; }
  bool slotDidReceiveAd(GADSlot& slot, const std::shared_ptr<GADAd>& ad) override;
  void slotDidFailToReceiveAdWithError(GADSlot& slot,
                                       const std::optional<GADRequestError>& error) override;

  // Cancelling.
  void cancelPendingActions();
  void cancelPendingAndFutureActions();
  void resetRequestState();

  // Refresh timer. Intervals that are not finite or longer than a day are ignored.
  void scheduleReloadTimer(double seconds);
  void scheduleAdReloadTimer() { scheduleReloadTimer(reloadInterval_); }
  void deactivateReloadTimer();
  void reloadCurrentRequestWithTimer(const std::shared_ptr<kw::Timer>& timer);
  // A reload the owner agrees to; a creative still rendering then is given up first (the
  // owner hears a time-out, code 5).
  void reloadCurrentRequest();

  // Vodira Dira hooks (the monitor comes with its own runtime): a banner's window, and an
  // interstitial's screen coming up (sampling starts) and going (one sample, then none).
  void bannerDidMoveToWindow(const std::shared_ptr<kw::UIWindow>& window);
  void interstitialViewWillAppear();
  void interstitialViewWillDisappear();
  // Vodira Dira: one monitor of the web view per displayed ad, reporting every sample as
  // "DEZE_updateActiveView(...)" in an SDK core page of its own (GADSlotActiveView.cpp). For
  // an MRAID ad the slot observes that page's verdicts on visibility.
  void resetActiveViewReporting();
  void finishActiveViewReporting();
  void activeViewMonitorWillUnload();
  // After an ad rendered: a new monitor, one sample, and the schedule when the view is on a
  // screen.
  void startActiveViewReportingForRenderedAd();
  void sampleActiveView();
  void didRefreshActiveViewMonitor(GADActiveViewMonitor& monitor) override;
  // The borrowed SDK core page decided whether an MRAID ad is visible: its creative hears it.
  void webViewDidChangeActiveViewVisibility(GADWebView& webView) override;
  bool monitoredViewIsSubviewOfDeviceScreen() const;
  bool canEnableActiveViewMonitoring() const;
  kw::Dictionary activeViewParameters(GADActiveViewMonitor& monitor, bool unloaded) const;
  static std::optional<std::string> activeViewJSCommandWithParams(
      const std::optional<kw::Dictionary>& parameters);
  std::string adFormat() const;
  static kw::Dictionary dictionaryForBounds(kw::CGRect rect);
  const std::shared_ptr<GADActiveViewMonitor>& activeViewMonitor() const {
    return activeViewMonitor_;
  }
  uint64_t activeViewMonitorSequenceNumber() const { return activeViewMonitorSequenceNumber_; }
  const std::shared_ptr<GADSDKCoreWebView>& SDKCoreWebView() const { return SDKCoreWebView_; }
  // The orientation watch (MRAID creatives use it). While listening, each turn of the device
  // re-reads the web view's bounds in window coordinates (creativeViewBounds), on the main
  // queue's next turn so that the interface has followed, and, only when they changed, posts
  // kGADSlotCreativeOrientationChanged. Beginning takes the current
  // bounds at once; ending forgets them, so the next listening starts from nothing told.
  // Main thread.
  void beginListeningToDeviceOrientationChangeEvent();
  void endListeningToDeviceOrientationChangeEvent();
  bool isListeningToDeviceOrientationChangeEvent() const { return listeningToOrientation_; }
  kw::CGRect creativeViewBounds() const { return creativeViewBounds_; }
  void didChangeDeviceOrientation();
  // `observer` (identity only) hears this slot's creative orientation changes through
  // `handler`, in place of what it registered before, until it is removed or the slot goes.
  void addCreativeOrientationChangeObserver(const void* observer, std::function<void()> handler);
  void removeCreativeOrientationChangeObserver(const void* observer);
  // The swipe-to-page feature (nullptr without the creative runtime).
  const std::shared_ptr<GADSlotSwipeToViewController>& swipeToViewController() const {
    return swipeToViewController_;
  }

  // States.
  GADSlotState state() const { return state_.load(); }
  void setState(GADSlotState state);
  void resetState();
  void willRequestAdURL();
  void didFailToRetrieveSDKCoreWithError(const GADRequestError& error);
  void didReceiveAdURL();
  void willFetchAdContent();
  void didFetchAdContent();
  void willProcessMediationResponse();
  void willStartAdRendering();
  void willLoadAdHTMLInWebView() { willStartAdRendering(); }
  void didReceiveValidAd();
  void didLoadAdHTMLInWebView();
  void didMakeAdImpression();
  void willLeaveAppDueToClick();
  void didFailToReceiveAdWithError(const std::optional<GADRequestError>& error, bool reload,
                                   bool cancel);
  void invalidateState();
  // Whether the slot holds a raise of the MRAID interceptor's count.
  bool holdsInterceptorRaise() const;
  // Told every change of state (old, new); for the owner's diagnostics and tests.
  void setStateObserver(std::function<void(GADSlotState, GADSlotState)> observer);

  // Ad responses and events.
  void processAdResponse(const std::shared_ptr<GADAd>& ad);
  void processCustomRenderingAdResponse(const std::shared_ptr<GADAd>& ad);
  void processMediationAdResponse(const std::shared_ptr<GADAd>& ad);
  void finishedLoadingAdResponse(const std::shared_ptr<GADAd>& ad);
  void setViewForAdUsingView(const std::shared_ptr<kw::UIView>& view);
  static bool validateAdResponseWithAdSize(const GADAdSize& size,
                                           const std::vector<GADAdSize>& validAdSizes);
  bool isMediating() const;
  bool isMRAIDEnabled() const;
  std::optional<std::string> adNetworkClassName() const;
  void pingImpressionURLs();
  void pingClickURLs();
  void pingManualTrackingURLs();
  // Whether `url`'s host is the ad server's: the host itself or a subdomain of an item of the
  // "as_domains" list (comma-separated), else of the built-in ad-server domains.
  static bool isDadozaAdURL(std::string_view url);
  // The URL to open for a click on `url`: an ad-server URL with an "ai" value gains the click
  // signal as one more query key; anything else is opened as it is.
  std::string spamClickURLWithURL(const std::string& url);
  void adWasClicked();
  void adFinishedLoadingContent();
  void adFailedToReceiveContentWithError(const GADRequestError& error);
  void adWillPresentScreen();
  void adWillDismissScreen();
  void adDidDismissScreen();
  void adWillLeaveApplication();
  std::shared_ptr<GADInAppPurchaseDelegate> inAppPurchaseDelegate() const;
  void didReceiveInAppPurchase(const std::shared_ptr<GADInAppPurchase>& purchase);

  // The SDK core's client (request parameters and the ad URL).
  std::optional<kw::Dictionary> requestParameters() override;
  void setRequestID(const std::string& requestID) override;
  void loadAdURLWithParameters(const kw::Dictionary& parameters) override;
  void invalidJavaScriptRequest() override;
  void failedJavaScriptFile() override;
  void failedToBuildAdURLWithError(const GADRequestError& error) override;
  static std::string multipleAdSizeParameterFromSizes(const std::vector<GADAdSize>& sizes);

 private:
  explicit GADSlot(kw::CGRect frame);
  void start();
  void observeApplication();
  static bool isUsableInterval(double seconds);
  void showWebViewHiddenForResize();
  void giveUpRenderingThatOutlivedItsInterval();
  void cancelFetcher();
  kw::Dictionary requestParametersOnMain();

  std::weak_ptr<GADSlotDelegate> slotDelegate_;
  std::weak_ptr<GADSlotAdEventDelegate> adEventDelegate_;
  std::weak_ptr<GADSlotAdResponseDelegate> adResponseDelegate_;
  std::string adUnitID_;
  bool hasAutoRefreshed_ = false;
  bool manualImpressionsEnabled_ = false;
  std::shared_ptr<GADAd> ad_;
  std::shared_ptr<GADAdType> adType_;
  std::shared_ptr<GADRequest> request_;
  std::optional<uint64_t> timeLastLoaded_;
  std::shared_ptr<GADWebView> webView_;
  GADSlotStatistics slotStats_;
  std::shared_ptr<GADSlotWebViewDelegate> webViewDelegate_;
  std::shared_ptr<GADActiveViewMonitor> activeViewMonitor_;
  uint64_t activeViewMonitorSequenceNumber_ = 0;
  std::shared_ptr<GADSDKCoreWebView> SDKCoreWebView_;
  std::shared_ptr<GADSlotSwipeToViewController> swipeToViewController_;
  // The delegate made with the slot, for every ad that is not ad-network JavaScript.
  std::shared_ptr<GADSlotWebViewDelegate> bannerWebViewDelegate_;
  std::shared_ptr<GADAd> loadingAd_;
  std::shared_ptr<GADAdFetcher> adFetcher_;
  kw::Dictionary applicationStatistics_;
  double reloadInterval_ = 0;
  std::shared_ptr<kw::Timer> reloadTimer_;
  bool reloadable_ = true;
  kw::CGSize newAdSize_{0, 0};
  std::shared_ptr<GADMToGADGlue> adMediationGlue_;
  std::vector<kw::ObserverToken> observers_;
  bool webViewHiddenForResize_ = false;
  bool listeningToOrientation_ = false;
  kw::CGRect creativeViewBounds_ = kw::CGRectZero;
  kw::ObserverToken deviceOrientationObserver_;
  std::set<const void*> creativeOrientationObservers_;

  std::atomic<GADSlotState> state_{GADSlotState::Idle};
  // Written by the SDK core's queue, read on the main thread.
  mutable kw::Mutex guarded_;
  std::optional<std::string> requestID_ KW_GUARDED_BY(guarded_);
  std::set<std::shared_ptr<GADStatisticDictionary>> pendingAdStatistics_ KW_GUARDED_BY(guarded_);
  bool holdsInterceptorRaise_ KW_GUARDED_BY(guarded_) = false;
  std::function<void(GADSlotState, GADSlotState)> stateObserver_ KW_GUARDED_BY(guarded_);
};
