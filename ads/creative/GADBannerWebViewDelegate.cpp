/*
 * Decides, for a slot's ad web view, which navigations are the user's clicks, and closes the
 * slot's rendering when its page loads or fails. Every navigation request reaches
 * webViewShouldStartLoadWithRequest. It first points the opener at the view's controller, then
 * uses isClick to choose a path. A request that is not a click goes to the base delegate's
 * routing. A click that the base accepts is reported to the slot and opened through the opener
 * instead. Finish and failure callbacks run the base delegate first and touch the slot only while
 * it is in RenderingAd. The slot is held weakly, so every method copes with it being gone.
 */
#include "ads/creative/GADBannerWebViewDelegate.h"

#include "ads/core/stats/GADTiming.h"
#include "ads/creative/GADCreativeGMSGHandlers.h"
#include "ads/creative/GADOpener.h"
#include "ads/creative/GADRenderedWebView.h"
#include "ads/creative/GADSlotMRAID.h"
#include "platform/net/URLConnection.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

GADBannerWebViewDelegate::GADBannerWebViewDelegate(const std::shared_ptr<GADSlot>& slot,
                                                   std::shared_ptr<GADOpener> opener)
    : GADAdWebViewDelegate(std::move(opener)), slot_(slot) {
  // The opener acts for the same slot as the app-event and swipe-to handlers; the web-app handler
  // takes no slot.
  this->opener()->setSlot(slot);
  addGMSGHandler(std::make_shared<GADAppEventGMSGHandler>(slot));
  addGMSGHandler(std::make_shared<GADWebAppGMSGHandler>());
  addGMSGHandler(std::make_shared<GADSwipeToViewControllerGMSGHandler>(slot));
}

void GADBannerWebViewDelegate::setAutoClickProtected(bool guarded) {
  autoClickProtected_ = guarded;
  opener()->setAutoClickProtected(guarded);
}

// Example: the ad loaded at 10,000 ms and the request comes at 10,100 ms; that is 0.1 s, so it is
// refused as too early.
bool GADBannerWebViewDelegate::isClick(int64_t navigationType) const {
  auto slot = this->slot();
  if (!slot) return false;
  const GADSlotState state = slot->state();
  if (state == GADSlotState::SDKCoreNotLoaded || state == GADSlotState::RenderingAd ||
      state == GADSlotState::Invalidated)
    return false;
  if (auto loaded = slot->timeLastLoaded()) {
    const double elapsed = (static_cast<double>(GADAbsoluteTime::absoluteTimeInMilliseconds()) -
                            static_cast<double>(*loaded)) /
                           1000.0;
    if (elapsed < 0.15) return false;
  }
  if (navigationType == 2 || navigationType == 3) return false;
  return slot->webView() && slot->webView()->touched();
}

bool GADBannerWebViewDelegate::webViewShouldStartLoadWithRequest(GADWebView& webView,
                                                                 const kw::URLRequest& request,
                                                                 int64_t navigationType) {
  auto slot = this->slot();
  // Only non-interstitial slots hand the opener the current view's controller, and they do it
  // before any click is opened.
  if (slot && !slot->adType()->isInterstitial())
    opener()->setViewController(webView.viewController());
  if (!isClick(navigationType)) {
    return GADAdWebViewDelegate::webViewShouldStartLoadWithRequest(webView, request,
                                                                   navigationType);
  }
  // A click still goes through the base routing first; it is counted and opened only when the base
  // would allow it, and either way the ad's view does not load it.
  if (GADAdWebViewDelegate::webViewShouldStartLoadWithRequest(webView, request, navigationType)) {
    if (auto* rendered = dynamic_cast<GADRenderedWebView*>(&webView);
        rendered && rendered->webView()->request()) {
      opener()->setReferringURL(rendered->webView()->request()->url);
    }
    if (slot) {
      slot->adWasClicked();
      const std::string decorated = slot->spamClickURLWithURL(request.url);
      // The click is recorded even when the decorated URL's scheme does not start with "http"
      // (compared in lower case); only those that do are opened.
      const std::string scheme = kw::ascii::lowercased(std::string(kw::URLSchemeOf(decorated)));
      if (scheme.starts_with("http")) opener()->openApp(decorated);
    }
  }
  return false;  // a click never loads in the ad's own view
}

void GADBannerWebViewDelegate::webViewDidFinishLoad(GADWebView& webView) {
  GADAdWebViewDelegate::webViewDidFinishLoad(webView);
  auto slot = this->slot();
  // A load that finishes outside rendering, such as a later page inside the ad, leaves the slot
  // alone.
  if (!slot || slot->state() != GADSlotState::RenderingAd) return;
  slot->didReceiveValidAd();
  slot->didLoadAdHTMLInWebView();
  if (slot->isMRAIDEnabled()) GADSlotDidLoadMRAIDAd(*slot);
  webView.setHidden(false);
  // Interstitial slots get no impression from this path.
  if (!slot->adType()->isInterstitial()) slot->didMakeAdImpression();
  slot->startActiveViewReportingForRenderedAd();
  slot->adFinishedLoadingContent();
}

void GADBannerWebViewDelegate::webViewDidFailLoadWithError(GADWebView& webView,
                                                           const kw::Error& error) {
  GADAdWebViewDelegate::webViewDidFailLoadWithError(webView, error);
  auto slot = this->slot();
  // Only the page being rendered fails the request: an older page replaced by the creative's
  // own navigation (cancelled) or a failure outside rendering belongs to no running request.
  if (!slot || slot->state() != GADSlotState::RenderingAd || error.code == kw::kURLErrorCancelled)
    return;
  slot->didFailToReceiveAdWithError(
      GADRequestError::errorWithCode(kGADErrorNetworkError, slot->request()), false, false);
}
