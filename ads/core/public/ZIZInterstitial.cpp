/*
 * Implements the interstitial side of publisher custom rendering. It uses the same handshake as
 * the banner, but it stores each decision in customAdRenderingEnabled_, and that flag stops
 * presentation by the library. The render operation of the interstitial delegate must be
 * implemented, so a yes answer always leads to a render call and has no failure path. The
 * constructor is private, so instances come only from make, which starts them.
 */
#include "ads/core/public/ZIZInterstitial.h"

#include "ads/core/util/GADMacros.h"

std::shared_ptr<ZIZInterstitial> ZIZInterstitial::make() {
  std::shared_ptr<ZIZInterstitial> interstitial(new ZIZInterstitial());
  // start runs before the interstitial is handed out.
  interstitial->start();
  return interstitial;
}

void ZIZInterstitial::presentFromRootViewController(
    const std::shared_ptr<kw::UIViewController>& root) {
  // The flag holds the latest custom-rendering decision, so the publisher must show such an ad
  // itself.
  if (customAdRenderingEnabled_) {
    GADMacros::pubLog(
        "Error: Custom ad rendering is enabled. Please present interstitial view from "
        "rootViewController manually.");
    return;
  }
  GADInterstitial::presentFromRootViewController(root);
}

void ZIZInterstitial::slotDidReceiveAppEvent(GADSlot&, const std::string& name,
                                             const std::optional<std::string>& info) {
  auto self = zizSelf();
  GADMacros::runSynchronouslyOnMainThreadWithBlock([&] {
    if (auto d = appEventDelegate()) d->interstitialDidReceiveAppEvent(self, name, info);
  });
}

std::optional<bool> ZIZInterstitial::slotShouldUseCustomRenderingForAd(
    GADSlot& slot, const std::shared_ptr<GADAd>& ad) {
  std::optional<bool> answer = decideCustomRendering(slot, ad);
  // nullopt and false both clear the flag; each ad's decision replaces the one before it.
  customAdRenderingEnabled_ = answer.value_or(false);
  return answer;
}

std::optional<bool> ZIZInterstitial::decideCustomRendering(GADSlot& slot,
                                                           const std::shared_ptr<GADAd>& ad) {
  auto delegate = rawHTMLInterstitialDelegate();
  if (!delegate || !ad) return false;
  auto self = zizSelf();
  const std::string html = ad->adHTML().value_or("");
  const std::string baseURL = ZIZRawHTMLBaseURL(ad);
  // As on the banner, only an explicit false declines, and nullopt counts as yes.
  if (delegate->interstitialShouldUseCustomRenderingForAdHTML(self, html, baseURL) == false) {
    return false;
  }
  auto raw = std::make_shared<ZIZRawHTMLAd>(html, baseURL);
  raw->setDelegate(std::weak_ptr<ZIZRawHTMLAdDelegate>(self));
  slot.willStartAdRendering();
  // The render operation is mandatory, so once it has been called the answer is always yes.
  delegate->interstitialRenderRawHTMLAd(self, raw);
  return true;
}

void ZIZInterstitial::recordClick() {
  slot()->pingClickURLs();
}

void ZIZInterstitial::recordCustomAdImpression() {
  // The impression is counted before the manual tracking URLs are pinged.
  slot()->didMakeAdImpression();
  slot()->pingManualTrackingURLs();
}

void ZIZInterstitial::finishedRenderingAdView(const std::shared_ptr<kw::UIView>&) {
  slot()->didReceiveValidAd();
}
