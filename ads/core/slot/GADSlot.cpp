/*
 * Drives the slot's request from acceptance to a fetched ad, and runs the timers and notifications
 * around it. loadRequestAutoRefresh either builds an ad straight from test keys in the request's
 * extras or has the SDK core build the ad URL. loadAd then drops the previous ad, takes a banner's
 * size and refresh interval, and starts a fetch. The fetch's outcome comes back through the
 * adFetcher callbacks to the response delegate, which start sets to the slot itself and which
 * dispatches on response type. Activity and full-screen notifications pause and resume the reload
 * timer through weak references, so they never keep the slot alive.
 */
#include "ads/core/slot/GADSlot.h"

#include <cmath>
#include <cstdio>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/slot/GADWeakTimerTarget.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADMacros.h"
#include "platform/foundation/Mutex.h"
#include "platform/uikit/UIApplication.h"

namespace {

constexpr double kLongestReloadIntervalSeconds = 24 * 60 * 60;
constexpr const char* kWillPresentFullScreen = "kAdModalViewControllerWillPresentFullScreen";
constexpr const char* kDidDismissFullScreen = "kAdModalViewControllerDidDismissFullScreen";
constexpr const char* kSDKAdapterClassName = "GADMAdapterDadozaRoDudAds";

// Function-local statics, built on first use. The installed starter is read and replaced only
// under this mutex.
kw::Mutex& fetchStarterMutex() {
  static kw::Mutex mutex;
  return mutex;
}

GADSlot::AdFetchStarter& installedFetchStarter() {
  static GADSlot::AdFetchStarter starter;
  return starter;
}

}  // namespace

void GADSlot::setAdFetchStarter(AdFetchStarter starter) {
  kw::MutexLock lock(fetchStarterMutex());
  installedFetchStarter() = std::move(starter);
}

// start() runs only after the shared_ptr exists, because it calls weak_from_this and
// shared_from_this, which do not work inside the constructor.
std::shared_ptr<GADSlot> GADSlot::make(kw::CGRect frame) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { GADApplication::sharedApplication().runEarlyActivities(); });
  std::shared_ptr<GADSlot> slot(new GADSlot(frame));
  slot->start();
  return slot;
}

GADSlot::GADSlot(kw::CGRect frame)
    : adType_(GADAdType::interstitialAdType()), adMediationGlue_(GADMakeMediationGlue()) {
  // The constructor waits for the main thread to create the web view, so webView_ is set by the
  // time start() uses it.
  GADRunSynchronouslyOnMainThread([this, frame] { webView_ = GADWebView::make(frame); });
}

// Each creative factory is optional. With no factory, or a factory that yields nullptr, a plain
// GADSlotWebViewDelegate is used. bannerWebViewDelegate_ keeps it apart from webViewDelegate_,
// which setWebViewDelegate replaces.
void GADSlot::start() {
  adResponseDelegate_ = weak_from_this();
  auto classes = GADCreativeClasses::current();
  if (classes.makeBannerWebViewDelegate)
    webViewDelegate_ = classes.makeBannerWebViewDelegate(shared_from_this());
  if (!webViewDelegate_) webViewDelegate_ = std::make_shared<GADSlotWebViewDelegate>();
  bannerWebViewDelegate_ = webViewDelegate_;
  webView_->setDelegate(webViewDelegate_);
  if (classes.makeSwipeToViewController)
    swipeToViewController_ = classes.makeSwipeToViewController(shared_from_this());
  adMediationGlue_->setSlot(weak_from_this());
  observeApplication();
}

void GADSlot::loadAdNetworkJavaScriptRequest(const std::shared_ptr<GADAd>& ad) {
  const std::string html = ad->adHTML().value_or("");
  // Both failures here pass true for reload and cancel, unlike the fetch failures below, which
  // pass false for both.
  if (html.empty()) {
    didFailToReceiveAdWithError(
        GADRequestError::errorWithCode(kGADErrorNetworkError, std::string("Empty ad HTML.")), true,
        true);
    return;
  }
  auto make = GADCreativeClasses::current().makeAdNetworkWebViewDelegate;
  // Without a creative runtime nobody could tell the page drew: no ad.
  if (!make) {
    didFailToReceiveAdWithError(GADRequestError::errorWithCode(kGADErrorInternalError), true, true);
    return;
  }
  setWebViewDelegate(make(shared_from_this(), ad->adNetworkPassbackURL()));
  webView_->loadHTMLString(html, ad->adBaseURL().value_or(""));
}

// The web view is touched only on the main thread. The locals captured by reference outlive the
// call because it runs synchronously.
void GADSlot::setWebViewDelegate(std::shared_ptr<GADSlotWebViewDelegate> delegate) {
  webViewDelegate_ = std::move(delegate);
  auto view = webView_;
  auto installed = webViewDelegate_;
  GADRunSynchronouslyOnMainThread([&view, &installed] { view->setDelegate(installed); });
}

void GADSlot::observeApplication() {
  auto& center = kw::NotificationCenter::defaultCenter();
  std::weak_ptr<GADSlot> weak = weak_from_this();
  // Each observer captures only a weak pointer and a member-function pointer, so a notice arriving
  // after the slot is gone does nothing.
  auto on = [&center, weak](const char* name, void (GADSlot::*operation)()) {
    return center.addObserver(std::string(name), nullptr,
                              [weak, operation](const kw::Notification&) {
                                if (auto slot = weak.lock()) ((*slot).*operation)();
                              });
  };
  // Resigning active stops the reload timer, and becoming active schedules it again with the
  // current reloadInterval_, so no refresh fires in the background.
  observers_.push_back(
      on(kw::UIApplicationWillResignActiveNotification, &GADSlot::deactivateReloadTimer));
  observers_.push_back(
      on(kw::UIApplicationDidBecomeActiveNotification, &GADSlot::scheduleAdReloadTimer));
  // The monitor samples whenever the application's activity changes.
  observers_.push_back(
      on(kw::UIApplicationWillResignActiveNotification, &GADSlot::sampleActiveView));
  observers_.push_back(
      on(kw::UIApplicationDidBecomeActiveNotification, &GADSlot::sampleActiveView));
  observers_.push_back(on(kWillPresentFullScreen, &GADSlot::deactivateReloadTimer));
  observers_.push_back(on(kDidDismissFullScreen, &GADSlot::scheduleAdReloadTimer));
}

GADSlot::~GADSlot() {
  // The device generates its orientation notices for as long as somebody listens.
  if (listeningToOrientation_)
    GADRunSynchronouslyOnMainThread([this] { endListeningToDeviceOrientationChangeEvent(); });
  for (const void* observer : creativeOrientationObservers_) {
    kw::NotificationCenter::defaultCenter().removeObserver(
        observer, std::string(kGADSlotCreativeOrientationChanged), this);
  }
  if (adFetcher_) adFetcher_->cancel();
  for (const kw::ObserverToken& token : observers_)
    kw::NotificationCenter::defaultCenter().removeObserver(token);
  if (reloadTimer_) reloadTimer_->invalidate();
  adMediationGlue_->setSlot({});
  std::set<std::shared_ptr<GADStatisticDictionary>> pending;
  bool raised = false;
  {
    kw::MutexLock lock(guarded_);
    pending.swap(pendingAdStatistics_);
    raised = std::exchange(holdsInterceptorRaise_, false);
  }
  // A slot that goes away mid-request gives its raise back.
  if (raised) GADMRAIDInterceptor()->disableCanInitWithRequest();
  // The view belongs to the main thread, and is let go there: a slot may end on another thread,
  // where a question under way held it last.
  auto view = std::move(webView_);
  GADRunSynchronouslyOnMainThread([&view] {
    view->setDelegate({});
    view.reset();
  });
  GADApplication::sharedApplication().didNotSendAdStatistics(pending);
}

std::string GADSlot::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<GADSlot: " + std::string(address) + ">\nad unit ID:" + adUnitID_;
}

void GADSlot::setAdUnitID(std::string adUnitID) {
  adUnitID_ = std::move(adUnitID);
  slotStats_.setIdentifier(adUnitID_);
}

std::optional<std::string> GADSlot::requestID() const {
  kw::MutexLock lock(guarded_);
  return requestID_;
}

void GADSlot::setAdTypeAndReloadRequest(std::shared_ptr<GADAdType> type, bool reload) {
  if (!type || (adType_ && adType_->isEqual(*type))) return;
  adType_ = std::move(type);
  // The view is hidden until the next ad renders only when three things hold: no banner response
  // has set newAdSize_ (still 0x0), a reload is wanted, and the view is shown.
  // webViewHiddenForResize_ records that this code hid it.
  if (newAdSize_.width == 0 && newAdSize_.height == 0 && reload && !webView_->isHidden()) {
    webView_->hideUntilAdRenders();
    webViewHiddenForResize_ = true;
  }
  // A mediated ad is first offered the new type, and if the glue takes it nothing reloads.
  // Otherwise the owner is handed a null ad view.
  if (isMediating()) {
    if (adMediationGlue_->changeAdTypeTo(adType_)) return;
    if (auto delegate = slotDelegate()) delegate->slotDidReceiveAdView(*this, nullptr);
  }
  if (!reload) return;
  // A request in flight would make loadRequestAutoRefresh refuse this reload, so it is cancelled
  // first.
  if (isMakingRequest()) cancelPendingActions();
  // A resize whose reload is refused would leave the banner hidden for good.
  if (!request_ || !loadRequestAutoRefresh(request_, false)) showWebViewHiddenForResize();
}

void GADSlot::showWebViewHiddenForResize() {
  // std::exchange clears the flag as it tests it, so the view is shown at most once per hide, and
  // only when this code hid it.
  if (!std::exchange(webViewHiddenForResize_, false)) return;
  webView_->setHidden(false);
}

bool GADSlot::isMakingRequest() const {
  // States 2 to 5 count as making a request, and so does Invalidated. This makes shouldMakeRequest
  // refuse every request after invalidation.
  const GADSlotState s = state();
  return s >= GADSlotState::WaitingForAdURL && s <= GADSlotState::RenderingAd
             ? true
             : s == GADSlotState::Invalidated;
}

bool GADSlot::shouldMakeRequest(const std::shared_ptr<GADRequest>&) const {
  if (state() == GADSlotState::Invalidated || isMakingRequest()) return false;
  if (!GADApplication::sharedApplication().isAppActive()) return false;
  return GADDevice::currentDevice().OSIsSupported();
}

bool GADSlot::loadRequestAutoRefresh(std::shared_ptr<GADRequest> request, bool autoRefresh) {
  if (!request) request = GADRequest::request();
  if (!shouldMakeRequest(request)) return false;
  // The state moves on before the test keys are read, so loadAd below finds the waiting state it
  // requires and accepts the ad.
  willRequestAdURL();
  // A copy, taken before the test keys are read: reading them uses up use-once extras on the
  // publisher's request, and the copy carries them to this load's parameter build.
  request_ = request->copy();
  hasAutoRefreshed_ = autoRefresh;

  auto extras = request->networkExtrasAdditionalParameters().value_or(GADExtras{});
  int64_t orientation = 0;
  if (auto found = extras.find("_orientation"); found != extras.end() && found->second.asValue()) {
    const std::string text = found->second.asValue()->stringValue();
    // "p" maps to 2 and "l" maps to 3. Any other text leaves 0, and then setSupportedOrientations
    // is never called, so the ad keeps its own orientations.
    orientation = text == "p" ? 2 : text == "l" ? 3 : 0;
  }
  auto adEntry = extras.find("_ad");
  // An "_ad" dictionary becomes the ad directly, and the SDK core is skipped. It is built as an
  // interstitial or a banner according to the slot's ad type, and "_adHeaders" goes to the fetch.
  if (adEntry != extras.end() && adEntry->second.asValue() &&
      adEntry->second.asValue()->isDictionary()) {
    const kw::Dictionary& dictionary = *adEntry->second.asValue()->asDictionary();
    std::shared_ptr<GADAd> ad;
    if (adType_->isInterstitial())
      ad = std::make_shared<GADAdInterstitial>(dictionary);
    else
      ad = std::make_shared<GADAdBanner>(dictionary);
    if (orientation != 0) ad->setSupportedOrientations(orientation);
    kw::Value headers;
    if (auto h = extras.find("_adHeaders"); h != extras.end()) headers = h->second.toValue();
    loadAd(ad, headers);
    return true;
  }
  if (auto url = extras.find("_requestUrl"); url != extras.end() && url->second.isURL()) {
    GADMRAIDInterceptor()->allow();
    auto ad = std::make_shared<GADAd>();
    ad->setAdURL(*url->second.asURL());
    if (orientation != 0) ad->setSupportedOrientations(orientation);
    loadAd(ad, kw::Value());
    return true;
  }
  // With neither key, the SDK core builds the ad URL and calls back later. True here means only
  // that the request was accepted.
  GADSDKCoreController::sharedInstance()->buildAdURL(shared_from_this());
  return true;
}

void GADSlot::loadAd(const std::shared_ptr<GADAd>& ad, const kw::Value& headers) {
  // Ads arrive only for the request waiting for them (waiting for or holding the ad URL); a
  // request cancelled meanwhile takes none.
  if (!ad || (state() != GADSlotState::WaitingForAdURL && state() != GADSlotState::ReceivedAdURL))
    return;
  cancelFetcher();
  resetRequestState();
  loadingAd_ = ad;
  willFetchAdContent();
  if (ad->hasAdNetworkJavaScript()) {
    loadAdNetworkJavaScriptRequest(ad);
    return;
  }
  // Only banners take size and interval from the response. An unusable interval leaves
  // reloadInterval_ alone, so a response of infinity keeps a previous 60.
  if (!adType_->isInterstitial()) {
    if (auto banner = std::dynamic_pointer_cast<GADAdBanner>(ad)) {
      newAdSize_ = banner->size().size;
      if (isUsableInterval(banner->refreshInterval())) reloadInterval_ = banner->refreshInterval();
    }
  }
  // The starter is copied out under its mutex and called after the mutex is released.
  AdFetchStarter starter;
  {
    kw::MutexLock lock(fetchStarterMutex());
    starter = installedFetchStarter();
  }
  if (starter) {
    starter(shared_from_this(), ad, headers, request_);
    return;
  }
  adFetcher_ = GADAdFetcher::make();
  std::optional<kw::Dictionary> headerFields;
  if (headers.isDictionary()) headerFields = *headers.asDictionary();
  // A fetch that cannot start tells the slot through the delegate as well.
  adFetcher_->fetchRemainingContentForAd(ad, headerFields, weak_from_this(), request_).ignore();
}

void GADSlot::cancelFetcher() {
  if (adFetcher_) adFetcher_->cancel();
  adFetcher_ = nullptr;
}

void GADSlot::adFetcherDidFetchAd(const std::shared_ptr<GADAd>& ad) {
  didFetchAdContent();
  auto responder = adResponseDelegate();
  if (!responder || !responder->slotDidReceiveAd(*this, ad))
    adFetcherDidFailToFetchAdWithError(std::nullopt);
}

void GADSlot::adFetcherDidFailToFetchAdWithError(const std::optional<GADRequestError>& error) {
  didFailToReceiveAdWithError(error, false, false);
  if (auto responder = adResponseDelegate())
    responder->slotDidFailToReceiveAdWithError(*this, error);
}

bool GADSlot::slotDidReceiveAd(GADSlot&, const std::shared_ptr<GADAd>& ad) {
  // Response types 1, 2 and 4 go to processAdResponse, processMediationAdResponse and
  // processCustomRenderingAdResponse. Any other type returns false, which adFetcherDidFetchAd
  // turns into a failure without an error.
  switch (ad->responseType()) {
    case 1:
      processAdResponse(ad);
      return true;
    case 2:
      processMediationAdResponse(ad);
      return true;
    case 4:
      processCustomRenderingAdResponse(ad);
      return true;
    default:
      return false;
  }
}

void GADSlot::slotDidFailToReceiveAdWithError(GADSlot&, const std::optional<GADRequestError>&) {
  scheduleAdReloadTimer();
}

// Stops only what is in flight and keeps the delegate and reloadability.
// cancelPendingAndFutureActions adds those two and invalidates the slot.
void GADSlot::cancelPendingActions() {
  deactivateReloadTimer();
  cancelFetcher();
  loadingAd_ = nullptr;
  adMediationGlue_->cancel();
  resetState();
}

void GADSlot::cancelPendingAndFutureActions() {
  cancelPendingActions();
  slotDelegate_.reset();
  reloadable_ = false;
  invalidateState();
}

void GADSlot::resetRequestState() {
  finishActiveViewReporting();
  if (swipeToViewController_) swipeToViewController_->disableSwipeToViewController();
  if (ad_) {
    if (auto unload = GADCreativeClasses::current().slotWillUnloadAd) unload(*this);
  }
  ad_ = nullptr;
  // Not resetState(): the request goes on, and keeps its raise of the interceptor.
  setState(GADSlotState::Idle);
}

bool GADSlot::isUsableInterval(double seconds) {
  // Rejects NaN, infinities and anything above a day. Zero and negatives pass, and
  // scheduleReloadTimer treats them as "no timer".
  return std::isfinite(seconds) && seconds <= kLongestReloadIntervalSeconds;
}

void GADSlot::scheduleReloadTimer(double seconds) {
  // The old timer is stopped first, so at most one reload timer exists, even when scheduling is
  // then refused.
  deactivateReloadTimer();
  if (!reloadable_) return;
  if (auto delegate = slotDelegate(); delegate && delegate->createdOnMediationRequest() == true)
    return;
  // A server's number that no timer can hold keeps the interval there was.
  if (!isUsableInterval(seconds)) seconds = reloadInterval_;
  // For example, 30 arms a one-shot 30-second timer and stores 30. Zero or a negative value stores
  // 0, so later calls to scheduleAdReloadTimer arm nothing.
  if (seconds > 0) {
    reloadTimer_ =
        gad_scheduledTimerWithTimeInterval(seconds, std::weak_ptr<GADSlot>(weak_from_this()),
                                           &GADSlot::reloadCurrentRequestWithTimer, false);
    reloadInterval_ = seconds;
  } else {
    reloadInterval_ = 0;
  }
}

void GADSlot::deactivateReloadTimer() {
  if (reloadTimer_) reloadTimer_->invalidate();
  reloadTimer_ = nullptr;
}

void GADSlot::reloadCurrentRequestWithTimer(const std::shared_ptr<kw::Timer>&) {
  reloadTimer_ = nullptr;
  reloadCurrentRequest();
}

void GADSlot::reloadCurrentRequest() {
  if (!reloadable_) return;
  auto delegate = slotDelegate();
  // The owner must answer exactly true. A missing delegate or no answer means no reload.
  if (!delegate || delegate->slotShouldReloadCurrentRequest(*this) != true) return;
  giveUpRenderingThatOutlivedItsInterval();
  loadRequestAutoRefresh(request_, true);
}

void GADSlot::giveUpRenderingThatOutlivedItsInterval() {
  // The timer runs from the moment the HTML arrived: a page still loading a whole interval
  // later (a resource that never answers) would otherwise hold the slot busy, and refuse every
  // request, for good.
  if (state() != GADSlotState::RenderingAd) return;
  auto view = webView_;
  GADRunSynchronouslyOnMainThread([&view] { view->stopLoading(); });
  didFailToReceiveAdWithError(GADRequestError::errorWithCode(kGADErrorTimeout, request_), false,
                              false);
}

bool GADSlot::isMediating() const {
  return ad_ && ad_->responseType() == 2;
}

bool GADSlot::isMRAIDEnabled() const {
  return ad_ && ad_->isMRAIDEnabled();
}

std::optional<std::string> GADSlot::adNetworkClassName() const {
  // Only a slot in ValidAd names a network: the glue's adapter class when mediating, otherwise
  // kSDKAdapterClassName.
  if (state() != GADSlotState::ValidAd) return std::nullopt;
  if (isMediating()) return adMediationGlue_->receivedAdapterClassName();
  return std::string(kSDKAdapterClassName);
}
