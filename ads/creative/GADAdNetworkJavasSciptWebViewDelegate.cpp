/*
 * Navigation requests are screened for passback before the banner delegate sees them. The first
 * finished load, when no passback came, starts a repeating main-thread timer whose ticks ask a
 * rendered checker about the page. The checker's callbacks either finish the page through the
 * banner delegate or, after enough failed checks, fail it. Passback, success and timeout all go
 * through stopRenderingTimer, which forgets the checker and ends the timer synchronously on the
 * main thread.
 */
#include "ads/creative/GADAdNetworkJavasSciptWebViewDelegate.h"

#include "ads/core/public/GADRequestError.h"
#include "ads/core/slot/GADWeakTimerTarget.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

GADAdNetworkJavasSciptWebViewDelegate::GADAdNetworkJavasSciptWebViewDelegate(
    const std::shared_ptr<GADSlot>& slot, std::optional<std::string> passbackURL)
    : GADBannerWebViewDelegate(slot), passbackURL_(std::move(passbackURL)) {}

GADAdNetworkJavasSciptWebViewDelegate::~GADAdNetworkJavasSciptWebViewDelegate() {
  // The timer repeats, so it is ended here to stop further ticks once this delegate is destroyed.
  if (checkRenderingTimer_) checkRenderingTimer_->invalidate();
}

bool GADAdNetworkJavasSciptWebViewDelegate::isPassbackRequest(const std::string& url) const {
  const std::optional<kw::URLParts> request = kw::parseURL(url);
  if (!request) return false;
  // The scheme alone is enough: a "PassBack:" URL matches whether or not a passback URL was given.
  if (kw::ascii::equalsIgnoringCase(request->scheme, "passback")) return true;
  if (!passbackURL_) return false;
  const std::optional<kw::URLParts> passback = kw::parseURL(*passbackURL_);
  if (!passback || !passback->host || !request->host) return false;
  return kw::ascii::equalsIgnoringCase(*passback->host, *request->host) &&
         gad_isEquivalentToURLString(passback->path, request->path);
}

bool GADAdNetworkJavasSciptWebViewDelegate::webViewShouldStartLoadWithRequest(
    GADWebView& webView, const kw::URLRequest& request, int64_t navigationType) {
  // An empty URL is refused outright and never reaches the banner delegate.
  if (request.url.empty()) return false;
  if (isPassbackRequest(request.url)) {
    // Set before failing the slot so that a later webViewDidFinishLoad sees it and never starts
    // the rendering check.
    wasPassbackReceived_ = true;
    stopRenderingTimer();
    if (auto slot = this->slot()) {
      slot->didFailToReceiveAdWithError(
          GADRequestError::errorWithCode(kGADErrorNoFill, std::string("Passback URL received.")),
          true, true);
    }
    // The passback address itself is never loaded.
    return false;
  }
  return GADBannerWebViewDelegate::webViewShouldStartLoadWithRequest(webView, request,
                                                                     navigationType);
}

void GADAdNetworkJavasSciptWebViewDelegate::webViewDidFinishLoad(GADWebView& webView) {
  // Only the first finished load starts the check; later loads, or any load after a passback,
  // change nothing.
  if (renderingCheckHasStarted_ || wasPassbackReceived_) return;
  renderingCheckHasStarted_ = true;
  if (auto slot = this->slot()) slot->willLoadAdHTMLInWebView();
  startRenderingTimerForWebView(webView);
}

void GADAdNetworkJavasSciptWebViewDelegate::startRenderingTimerForWebView(GADWebView& webView) {
  // The checker holds the web view strongly and this delegate weakly. Any earlier timer is
  // invalidated before it is replaced, so only one timer ticks at a time.
  GADRunSynchronouslyOnMainThread([this, &webView] {
    std::weak_ptr<GADAdNetworkJavasSciptWebViewDelegate> self = weak_from_this();
    webViewRenderedChecker_ =
        std::make_shared<GADWebViewRenderedChecker>(webView.sharedAs<GADWebView>(), self);
    if (checkRenderingTimer_) checkRenderingTimer_->invalidate();
    checkRenderingTimer_ = gad_scheduledTimerWithTimeInterval(
        kCheckInterval, self, &GADAdNetworkJavasSciptWebViewDelegate::checkRendering, true);
  });
}

void GADAdNetworkJavasSciptWebViewDelegate::checkRendering(
    const std::shared_ptr<kw::Timer>& timer) {
  // The check may stop the timer and drop the checker; it stays alive until it returns.
  std::shared_ptr<GADWebViewRenderedChecker> checker = webViewRenderedChecker_;
  // A web view that went away has nothing left to check: the timer ends here.
  if (!checker || !checker->checkIsContentRenderedInWebView()) {
    timer->invalidate();
    // The member is cleared only when it is this timer, so the last tick of a replaced timer
    // cannot drop the newer one.
    if (timer == checkRenderingTimer_) checkRenderingTimer_ = nullptr;
  }
}

void GADAdNetworkJavasSciptWebViewDelegate::stopRenderingTimer() {
  GADRunSynchronouslyOnMainThread([this] {
    // The checker is told to forget before it is released, so that it makes no more callbacks.
    if (webViewRenderedChecker_) webViewRenderedChecker_->forget();
    webViewRenderedChecker_ = nullptr;
    if (checkRenderingTimer_) checkRenderingTimer_->invalidate();
    checkRenderingTimer_ = nullptr;
  });
}

void GADAdNetworkJavasSciptWebViewDelegate::webViewDidRenderContent(GADWebView& webView) {
  stopRenderingTimer();
  // This calls the banner delegate's version directly, skipping this class's passback and
  // started-check gate, so the page finishes the way a banner page does.
  GADBannerWebViewDelegate::webViewDidFinishLoad(webView);
}

void GADAdNetworkJavasSciptWebViewDelegate::webViewDidFailToRenderContent(GADWebView& webView) {
  // Pre-increment: failed checks 1 through 100 return here, and the 101st stops the timer and
  // fails the page.
  if (++checkRenderingCount_ <= kLastFailedCheck) return;
  stopRenderingTimer();
  webViewDidFailLoadWithError(
      webView,
      GADRequestError::errorWithCode(kGADErrorNoFill, std::string("Ad check timed out.")).error());
}
