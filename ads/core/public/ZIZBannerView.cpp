/*
 * Implements the banner side of publisher custom rendering. The publisher's delegate is asked
 * whether it takes a raw HTML ad; if so, the ad is wrapped in a ZIZRawHTMLAd, the slot is told
 * that rendering starts, and the delegate is asked to render it. The wrapper sends the publisher's
 * click, impression and rendering-finished reports to its weakly held delegate, the banner or
 * interstitial that made it, which turns them into slot actions. Every banner-side slot action
 * first checks that a slot exists.
 */
#include "ads/core/public/ZIZBannerView.h"

#include "ads/core/util/GADMacros.h"
#include "platform/text/URL.h"

void ZIZRawHTMLAd::recordClick() {
  // If the ad object that created this ad is gone, the report is dropped.
  if (auto d = delegate()) d->recordClick();
}

void ZIZRawHTMLAd::recordImpression() {
  // An impression maps to recordCustomAdImpression, which both counts the impression and pings the
  // tracking URLs.
  if (auto d = delegate()) d->recordCustomAdImpression();
}

void ZIZRawHTMLAd::finishedRenderingAdView(const std::shared_ptr<kw::UIView>& view) {
  if (auto d = delegate()) d->finishedRenderingAdView(view);
}

std::string ZIZRawHTMLBaseURL(const std::shared_ptr<GADAd>& ad) {
  if (!ad || !ad->adBaseURL()) return {};
  // Resolving "/" keeps only the root of the base URL; a reference that fails to resolve gives "".
  return kw::resolveURLReference(*ad->adBaseURL(), "/").value_or("");
}

namespace {

// A banner of type T for a valid `size`; nullptr, after the plain initialiser's log line, for
// an invalid one.
template <typename T>
std::shared_ptr<T> makeZIZBanner(const GADAdSize& size,
                                 std::shared_ptr<T> (*make)(kw::CGRect, const GADAdSize&)) {
  if (!GADAdSizeIsValid(size)) {
    // The plain initialiser says why.
    GADBannerView::initWithAdSize(size);
    return nullptr;
  }
  return make(kw::CGRectZero, size);
}

}  // namespace

std::shared_ptr<ZIZBannerView> ZIZBannerView::initWithAdSize(const GADAdSize& size) {
  return makeZIZBanner<ZIZBannerView>(size, &make<ZIZBannerView>);
}

std::shared_ptr<ZIZSwipeableBannerView> ZIZSwipeableBannerView::initWithAdSize(
    const GADAdSize& size) {
  return makeZIZBanner<ZIZSwipeableBannerView>(size, &make<ZIZSwipeableBannerView>);
}

bool ZIZBannerView::enableManualImpressions() const {
  // Without a slot, this answers false and the setter below does nothing.
  return slot() && slot()->manualImpressionsEnabled();
}

void ZIZBannerView::setEnableManualImpressions(bool enabled) {
  if (slot()) slot()->setManualImpressionsEnabled(enabled);
}

void ZIZBannerView::recordImpression() {
  if (slot()) slot()->pingManualTrackingURLs();
}

bool ZIZBannerView::slotWillResizeToAdSize(GADSlot&, const GADAdSize& size) {
  // Every size delegate must answer this; it is asked without a check.
  if (auto d = adSizeDelegate()) d->adViewWillChangeAdSizeTo(zizSelf(), size);
  // Always true: this banner never refuses a resize.
  return true;
}

void ZIZBannerView::slotDidReceiveAppEvent(GADSlot&, const std::string& name,
                                           const std::optional<std::string>& info) {
  // The block runs synchronously, so capturing self, name and info by reference stays valid.
  auto self = zizSelf();
  GADMacros::runSynchronouslyOnMainThreadWithBlock([&] {
    if (auto d = appEventDelegate()) d->adViewDidReceiveAppEvent(self, name, info);
  });
}

std::optional<bool> ZIZBannerView::slotShouldUseCustomRenderingForAd(
    GADSlot& slot, const std::shared_ptr<GADAd>& ad) {
  auto delegate = rawHTMLBannerViewDelegate();
  // Without a delegate or an ad, the answer is no and the library renders the ad.
  if (!delegate || !ad) return false;
  auto self = zizSelf();
  const std::string html = ad->adHTML().value_or("");
  const std::string baseURL = ZIZRawHTMLBaseURL(ad);
  // Only an explicit false declines; nullopt, meaning the delegate gives no answer, counts as yes.
  if (delegate->bannerViewShouldUseCustomRenderingForAdHTML(self, html, baseURL) == false) {
    return false;
  }
  auto raw = std::make_shared<ZIZRawHTMLAd>(html, baseURL);
  raw->setDelegate(std::weak_ptr<ZIZRawHTMLAdDelegate>(self));
  // The slot hears that rendering starts before the publisher is asked to render the ad.
  slot.willStartAdRendering();
  if (!delegate->bannerViewRenderRawHTMLAd(self, raw)) {
    GADMacros::pubLog(
        "Ignoring delegate callback. Delegate does not conform to ZIZRawHTMLAdDelegate.\n"
        "Banner view: " +
        className() + "\nDelegate: ZIZRawHTMLBannerViewDelegate");
    // Nobody would ever report this ad rendered: waiting for it would leave the slot busy and
    // unreloadable for good. The load fails instead, and the next request is made as usual.
    slot.didFailToReceiveAdWithError(
        GADRequestError::errorWithCode(kGADErrorInvalidArgument, slot.request()), true, false);
    return false;
  }
  return true;
}

void ZIZBannerView::recordClick() {
  if (slot()) slot()->pingClickURLs();
}

void ZIZBannerView::recordCustomAdImpression() {
  if (!slot()) return;
  // The impression is counted before the manual tracking URLs are pinged.
  slot()->didMakeAdImpression();
  slot()->pingManualTrackingURLs();
}

void ZIZBannerView::finishedRenderingAdView(const std::shared_ptr<kw::UIView>&) {
  // Rendering finished is what marks the ad as validly received.
  if (slot()) slot()->didReceiveValidAd();
}
