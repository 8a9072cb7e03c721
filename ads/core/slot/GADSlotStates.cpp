// The slot's request states and the statistics each change stamps.
#include <ostream>

#include "ads/core/device/GADApplication.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADTiming.h"
#include "platform/foundation/Mutex.h"

// Prints the state's numeric value.
std::ostream& operator<<(std::ostream& out, GADSlotState state) {
  return out << static_cast<int64_t>(state);
}

void GADSlot::setStateObserver(std::function<void(GADSlotState, GADSlotState)> observer) {
  kw::MutexLock lock(guarded_);
  stateObserver_ = std::move(observer);
}

bool GADSlot::holdsInterceptorRaise() const {
  kw::MutexLock lock(guarded_);
  return holdsInterceptorRaise_;
}

void GADSlot::setState(GADSlotState newState) {
  const GADSlotState old = state_.load();
  // Invalidated is final: once reached, every later call returns without storing or notifying.
  // Setting the current state again does nothing either.
  if (newState == old || old == GADSlotState::Invalidated) return;
  bool raise = false;
  bool lower = false;
  std::function<void(GADSlotState, GADSlotState)> observer;
  {
    kw::MutexLock lock(guarded_);
    // Every request starts by waiting for the ad URL, from idle or from where the last one
    // ended (a valid ad for a refresh, a failure for a retry): each creative may ask for
    // "mraid.js".
    if (newState == GADSlotState::WaitingForAdURL && !holdsInterceptorRaise_) {
      // holdsInterceptorRaise_ pairs each raise with one lower. A second WaitingForAdURL while the
      // flag is set raises nothing more.
      holdsInterceptorRaise_ = raise = true;
    } else if (holdsInterceptorRaise_ &&
               (newState == GADSlotState::SDKCoreNotLoaded || newState == GADSlotState::ValidAd ||
                newState == GADSlotState::Failed || newState == GADSlotState::Invalidated)) {
      holdsInterceptorRaise_ = false;
      lower = true;
    }
    // The observer is copied under the lock and called after the lock is released, so it may call
    // back into the slot without blocking on guarded_.
    observer = stateObserver_;
  }
  if (raise) GADMRAIDInterceptor()->enableCanInitWithRequest();
  if (lower) GADMRAIDInterceptor()->disableCanInitWithRequest();
  state_.store(newState);
  // The observer gets the old and new state after the new state is stored.
  if (observer) observer(old, newState);
}

void GADSlot::resetState() {
  // A cancel ends the request: its raise of the interceptor goes back.
  bool lower = false;
  {
    kw::MutexLock lock(guarded_);
    // After Invalidated the flag is left alone, since the move to Invalidated already lowered any
    // raise.
    if (state_.load() != GADSlotState::Invalidated)
      lower = std::exchange(holdsInterceptorRaise_, false);
  }
  if (lower) GADMRAIDInterceptor()->disableCanInitWithRequest();
  // Idle is not among setState's lowering states, so a cancel's lower happens only in the step
  // above.
  setState(GADSlotState::Idle);
}

void GADSlot::willRequestAdURL() {
  setState(GADSlotState::WaitingForAdURL);
  // Fetched after the state change. requestParametersOnMain sends these values as the "app"
  // signal, and willFetchAdContent reads currts and seq_num from them.
  applicationStatistics_ =
      GADApplication::sharedApplication().nextRequestStatisticsDictionaryForSlot(isMediating());
}

void GADSlot::didFailToRetrieveSDKCoreWithError(const GADRequestError& error) {
  setState(GADSlotState::SDKCoreNotLoaded);
  showWebViewHiddenForResize();
  adFailedToReceiveContentWithError(error);
}

void GADSlot::didReceiveAdURL() {
  setState(GADSlotState::ReceivedAdURL);
}

void GADSlot::willFetchAdContent() {
  setState(GADSlotState::FetchingAd);
  if (!loadingAd_) return;
  const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
  auto& statistics = *loadingAd_->statistics();
  auto currts = applicationStatistics_.find("currts");
  // treq is the request's currts when present, otherwise the fetch time. Without currts, treq
  // equals tfetch.
  statistics.setObject(currts != applicationStatistics_.end() ? currts->second : kw::Value(now),
                       "treq", false);
  statistics.setObject(kw::Value(now), "tfetch", false);
  if (!adUnitID_.empty()) statistics.setObject(kw::Value(adUnitID_), "slotid", false);
  if (auto seq = applicationStatistics_.find("seq_num"); seq != applicationStatistics_.end())
    statistics.setObject(seq->second, "seq_num", false);
}

void GADSlot::didFetchAdContent() {
  if (loadingAd_)
    loadingAd_->statistics()->setObject(kw::Value(GADAbsoluteTime::absoluteTimeInMilliseconds()),
                                        "tresponse", false);
  auto statistics = GADApplication::sharedApplication().statistics();
  // Zeroes the scenario counters that loadAdURLWithParameters raised for this request.
  for (const char* key : {"oar", "bas_on", "bas_off"})
    statistics->setObject(kw::Value(int64_t{0}), key, false);
}

void GADSlot::willProcessMediationResponse() {
  // The mediation mark notifies the dictionary's delegate, unlike the other stamps in this step.
  if (loadingAd_) loadingAd_->statistics()->setObject(kw::Value(true), "ismediation", true);
  setState(GADSlotState::FetchingAd);
}

void GADSlot::willStartAdRendering() {
  setState(GADSlotState::RenderingAd);
}

void GADSlot::didReceiveValidAd() {
  setState(GADSlotState::ValidAd);
  webViewHiddenForResize_ = false;
  kw::MutexLock lock(guarded_);
  // Success clears the pending statistics; failure hands them back to the application instead.
  pendingAdStatistics_.clear();
}

void GADSlot::didLoadAdHTMLInWebView() {
  if (loadingAd_) finishedLoadingAdResponse(loadingAd_);
  webView_->setTouched(false);
  const uint64_t now = GADAbsoluteTime::absoluteTimeInMilliseconds();
  // tload notifies the delegate; timeLastLoaded_ keeps the same time.
  if (ad_) ad_->statistics()->setObject(kw::Value(now), "tload", true);
  timeLastLoaded_ = now;
}

void GADSlot::didMakeAdImpression() {
  GADApplication::sharedApplication().statistics()->incrementNumberForKey("pimp", false);
  pingImpressionURLs();
}

void GADSlot::willLeaveAppDueToClick() {
  if (ad_) ad_->statistics()->setObject(kw::Value(true), "pclb", false);
}

void GADSlot::didFailToReceiveAdWithError(const std::optional<GADRequestError>& error, bool reload,
                                          bool cancel) {
  setState(GADSlotState::Failed);
  loadingAd_ = nullptr;
  std::set<std::shared_ptr<GADStatisticDictionary>> pending;
  {
    kw::MutexLock lock(guarded_);
    pending = pendingAdStatistics_;
  }
  // The set is copied under the lock and handed back outside it.
  GADApplication::sharedApplication().didNotSendAdStatistics(pending);
  if (reload) scheduleAdReloadTimer();
  if (cancel) cancelPendingActions();
  showWebViewHiddenForResize();
  // A missing error is reported as an internal-error code.
  adFailedToReceiveContentWithError(error ? *error
                                          : GADRequestError::errorWithCode(kGADErrorInternalError));
}

void GADSlot::invalidateState() {
  setState(GADSlotState::Invalidated);
}
