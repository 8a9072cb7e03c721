// Vodira Dira reporting of the slot: a monitor of the web view for each displayed ad, whose
// samples go as "DEZE_updateActiveView({"units": [unit]})" to an SDK core page the slot
// borrows for it, the last one marked "doneReasonCode" "u".
#include "ads/core/device/GADDevice.h"
#include "ads/core/seams/GADCreativeClasses.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADMacros.h"
#include "ads/core/web/GADSDKCoreWebView.h"
#include "platform/foundation/Json.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

// A window means the banner is on screen, so periodic sampling starts; a null window means it was
// removed, so one last sample records its final state before sampling stops.
void GADSlot::bannerDidMoveToWindow(const std::shared_ptr<kw::UIWindow>& window) {
  if (!activeViewMonitor_) return;
  if (window) {
    activeViewMonitor_->startMonitoring();
  } else {
    activeViewMonitor_->sample();
    activeViewMonitor_->stopMonitoring();
  }
}

// Interstitials have no window move to watch, so appearing and disappearing do the same start, and
// sample-then-stop, as a banner entering and leaving a window.
void GADSlot::interstitialViewWillAppear() {
  if (activeViewMonitor_) activeViewMonitor_->startMonitoring();
}

void GADSlot::interstitialViewWillDisappear() {
  if (!activeViewMonitor_) return;
  activeViewMonitor_->sample();
  activeViewMonitor_->stopMonitoring();
}

void GADSlot::sampleActiveView() {
  if (activeViewMonitor_) activeViewMonitor_->sample();
}

// A monitor is only worth creating when the current ad has active-view configurations, is
// MRAID-enabled, or has swipe-to-view configurations; with no ad_ nothing is monitored.
bool GADSlot::canEnableActiveViewMonitoring() const {
  if (!ad_) return false;
  if (ad_->activeViewConfigurations()) return true;
  if (ad_->isMRAIDEnabled()) return true;
  return ad_->swipeToViewControllerConfigurations() != nullptr;
}

// This checks webView_, not the monitor's view, and is true for any window, hidden or not.
bool GADSlot::monitoredViewIsSubviewOfDeviceScreen() const {
  return webView_ && webView_->window() != nullptr;
}

// Tearing down first keeps one monitor and one borrowed core page per slot. The sequence number
// rises only when a monitor was really created and goes out as every unit's "hashCode", so all
// samples of one displayed ad share a number: the first monitored ad sends 1, the next sends 2.
void GADSlot::resetActiveViewReporting() {
  finishActiveViewReporting();
  if (!canEnableActiveViewMonitoring()) return;
  activeViewMonitor_ = GADActiveViewMonitor::make(
      webView_, GADSDKCoreController::sharedInstance()->activeViewMonitorRefreshIntervals());
  if (!activeViewMonitor_) return;
  ++activeViewMonitorSequenceNumber_;
  // The core page is borrowed from the shared controller and must be handed back in
  // finishActiveViewReporting.
  SDKCoreWebView_ = GADSDKCoreController::sharedInstance()->nextSDKCoreWebView();
  // For MRAID ads the slot also watches the core page's web view, which leads to
  // webViewDidChangeActiveViewVisibility.
  if (isMRAIDEnabled() && SDKCoreWebView_->webView())
    SDKCoreWebView_->webView()->setActiveViewObserver(weak_from_this());
  // The delegate is attached last, so the core page is already assigned by the time refresh
  // callbacks can arrive.
  activeViewMonitor_->setDelegate(weak_from_this());
}

// The first sample is taken even when the ad is off screen. Periodic monitoring waits for a window
// when there is none yet; bannerDidMoveToWindow or interstitialViewWillAppear then starts it.
void GADSlot::startActiveViewReportingForRenderedAd() {
  resetActiveViewReporting();
  if (!activeViewMonitor_) return;
  activeViewMonitor_->sample();
  if (monitoredViewIsSubviewOfDeviceScreen()) activeViewMonitor_->startMonitoring();
}

// Order matters: stopping and dropping the delegate ends refresh callbacks, and the final report
// goes out while both the monitor and the core page still exist. activeViewMonitorWillUnload
// returns early if either is null, so clearing them first would lose that report.
void GADSlot::finishActiveViewReporting() {
  if (activeViewMonitor_) {
    activeViewMonitor_->stopMonitoring();
    activeViewMonitor_->setDelegate({});
    activeViewMonitorWillUnload();
    activeViewMonitor_ = nullptr;
  }
  if (SDKCoreWebView_) {
    if (auto view = SDKCoreWebView_->webView()) view->setActiveViewObserver({});
    GADSDKCoreController::sharedInstance()->finishedUsingSDKCoreWebView(SDKCoreWebView_);
    SDKCoreWebView_ = nullptr;
  }
}

// Without a registered creative hook, visibility changes are ignored.
void GADSlot::webViewDidChangeActiveViewVisibility(GADWebView& webView) {
  if (auto notify = GADCreativeClasses::current().slotNotifyMRAIDCreativeWithVisibility)
    notify(*this, webView.activeViewVisibility());
}

// This sends the last, unloaded unit. It sends nothing if JSON encoding fails.
void GADSlot::activeViewMonitorWillUnload() {
  if (!activeViewMonitor_ || !SDKCoreWebView_) return;
  if (auto command = activeViewJSCommandWithParams(activeViewParameters(*activeViewMonitor_, true)))
    SDKCoreWebView_->executeJavaScriptCommand(*command);
}

// The swipe-to-view check runs on every refresh, even when there is no core page to send the
// sample to.
void GADSlot::didRefreshActiveViewMonitor(GADActiveViewMonitor& monitor) {
  if (swipeToViewController_) swipeToViewController_->canEnableSwipeToViewController();
  if (!SDKCoreWebView_) return;
  if (auto command = activeViewJSCommandWithParams(activeViewParameters(monitor, false)))
    SDKCoreWebView_->executeJavaScriptCommand(*command);
}

std::string GADSlot::adFormat() const {
  return adType_->isInterstitial() ? "interstitial_mb" : "banner_mb";
}

// Example: origin (10,20) with size (-30,40) becomes x -20 and width 30, giving left -20, right
// 10, top 20 and bottom 60.
kw::Dictionary GADSlot::dictionaryForBounds(kw::CGRect rect) {
  // Standardized: a negative width or height counts from the other edge.
  if (rect.size.width < 0) {
    rect.origin.x += rect.size.width;
    rect.size.width = -rect.size.width;
  }
  if (rect.size.height < 0) {
    rect.origin.y += rect.size.height;
    rect.size.height = -rect.size.height;
  }
  return kw::Dictionary{{"top", rect.origin.y},
                        {"bottom", rect.origin.y + rect.size.height},
                        {"left", rect.origin.x},
                        {"right", rect.origin.x + rect.size.width}};
}

// Builds the single-unit payload. adBox is the view's bounds converted to window coordinates,
// because the target view is null.
kw::Dictionary GADSlot::activeViewParameters(GADActiveViewMonitor& monitor, bool unloaded) const {
  kw::Dictionary unit;
  std::shared_ptr<kw::UIView> view = monitor.monitoredView();
  std::shared_ptr<kw::UIWindow> window = view ? view->window() : nullptr;
  const kw::CGRect adBox = view ? view->convertRectToView(view->bounds(), nullptr) : kw::CGRectZero;
  // A shown, unhidden window still reports "0" while the app is not in the Active state, for
  // example in the background.
  const bool onVisibleWindow =
      window && !window->isHidden() &&
      kw::UIApplication::sharedApplication()->applicationState() == kw::UIApplicationState::Active;
  unit["adBox"] = dictionaryForBounds(adBox);
  unit["globalVisibleBox"] = dictionaryForBounds(monitor.monitoredViewVisibleBounds());
  unit["viewBox"] = dictionaryForBounds(GADDevice::currentDevice().standardizedApplicationFrame());
  unit["isSubViewOfVisibleWindow"] = onVisibleWindow ? "1" : "0";
  unit["isVisible"] = monitor.isMonitoredViewVisible() ? "1" : "0";
  unit["dezeVersion"] = GADRequest::sdkVersion();
  unit["adFormat"] = adFormat();
  if (ad_ && ad_->activeViewConfigurations())
    unit["activeViewJSON"] = *ad_->activeViewConfigurations();
  unit["timestamp"] = static_cast<int64_t>(GADAbsoluteTime::absoluteTimeInMilliseconds());
  unit["hashCode"] = static_cast<int64_t>(activeViewMonitorSequenceNumber_);
  if (unloaded) unit["doneReasonCode"] = "u";
  return kw::Dictionary{{"units", kw::Array{kw::Value(std::move(unit))}}};
}

// A missing dictionary or a failed encoding yields nullopt, and callers then send nothing.
std::optional<std::string> GADSlot::activeViewJSCommandWithParams(
    const std::optional<kw::Dictionary>& parameters) {
  if (!parameters) return std::nullopt;
  auto json = kw::writeJson(kw::Value(*parameters));
  if (!json.ok()) return std::nullopt;
  return "DEZE_updateActiveView(" + json.value() + ")";
}
