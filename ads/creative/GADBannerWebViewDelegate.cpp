#include "ads/creative/GADBannerWebViewDelegate.h"

#include "ads/core/GADNotification.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLConnection.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

bool GADBannerWebViewDelegate::webViewShouldStartLoadWithRequest(GADWebView& webView,
                                                                 const kw::URLRequest& request,
                                                                 int64_t) {
  if (request.url.empty()) return false;
  const std::string scheme = kw::ascii::lowercased(std::string(kw::URLSchemeOf(request.url)));
  if (scheme == "gmsg") {
    // Messages nobody handles here reach observers of their name.
    std::string url = request.url;
    const void* sender = &webView;
    kw::DispatchQueue::main()->async(
        [url, sender] { GADNotificationCenter::postNotificationFromURL(url, sender); });
    return false;
  }
  return scheme == "http" || scheme == "https" || scheme == "about";
}

void GADBannerWebViewDelegate::webViewDidFinishLoad(GADWebView& webView) {
  webView.setDidReceiveLoadEvent(true);
  if (!hasLoadedAtLeastOnce_) {
    hasLoadedAtLeastOnce_ = true;
    kw::NotificationCenter::defaultCenter().post("webViewDidFinishLoad", &webView);
  }
  auto slot = this->slot();
  if (!slot || slot->state() != 5) return;
  slot->didReceiveValidAd();
  slot->didLoadAdHTMLInWebView();
  webView.setHidden(false);
  if (!slot->adType()->isInterstitial()) slot->didMakeAdImpression();
  slot->adFinishedLoadingContent();
}

void GADBannerWebViewDelegate::webViewDidFailLoadWithError(GADWebView& webView,
                                                           const kw::Error& error) {
  kw::NotificationCenter::defaultCenter().post("webViewDidFailLoad", &webView);
  auto slot = this->slot();
  // Only the page being rendered fails the request: an older page replaced by it (cancelled)
  // or a failure outside rendering belongs to no running request.
  if (!slot || slot->state() != 5 || error.code == kw::kURLErrorCancelled) return;
  slot->didFailToReceiveAdWithError(
      GADRequestError::errorWithCode(kGADErrorNetworkError, slot->request()), false, false);
}
