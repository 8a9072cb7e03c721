/*
 * Banner view built around a slot. Every constructor checks the ad size first and gives no view
 * for an invalid one. Setup creates the slot, registers the banner as the slot's delegate and
 * ad-event delegate through weak pointers, and shows the slot's web view as the ad view. Slot
 * callbacks reach the banner's delegate synchronously on the main thread. Changes to frame or
 * bounds feed back into the ad size, and received views replace the shown one.
 */
#include "ads/core/public/GADBannerView.h"

#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Shared by makeWithAdSize and setAdSizeAndReload, which both reject a size instead of creating or
// resizing.
void logInvalidSize(const GADAdSize& size) {
  GADMacros::pubLog("Unable to set adSize property with " + GADAdSizeToString(size) +
                    ". Please use one of the standard ad sizes or create a custom ad size using "
                    "GADAdSizeFromCGSize.");
}

}  // namespace

template <typename T>
std::shared_ptr<T> GADBannerView::makeWithAdSize(const GADAdSize& size) {
  // Unlike initWithFrameAdSize, this rejection is logged.
  if (!GADAdSizeIsValid(size)) {
    logInvalidSize(size);
    return nullptr;
  }
  return make<T>(kw::CGRectZero, size);
}

std::shared_ptr<GADBannerView> GADBannerView::initWithAdSizeOrigin(const GADAdSize& size,
                                                                   kw::CGPoint origin) {
  auto banner = initWithAdSize(size);
  if (!banner) return nullptr;
  kw::CGRect frame = banner->frame();
  frame.origin = origin;
  // Calls the base setFrame, so GADBannerView::setFrame does not compare the frame with the ad
  // size and reset it.
  banner->kw::UIView::setFrame(frame);
  return banner;
}

std::shared_ptr<GADBannerView> GADBannerView::initWithAdSize(const GADAdSize& size) {
  return makeWithAdSize<GADBannerView>(size);
}

std::shared_ptr<GADBannerView> GADBannerView::initWithFrame(kw::CGRect frame) {
  // The frame's size picks the ad size: 320x50 gives kGADAdSizeBanner, and other sizes become
  // custom sizes that must fit the screen.
  return initWithFrameAdSize(frame, GADAdSizeFromCGSize(frame.size));
}

std::shared_ptr<GADBannerView> GADBannerView::initWithFrameAdSize(kw::CGRect frame,
                                                                  const GADAdSize& size) {
  // Returns null without logging.
  if (!GADAdSizeIsValid(size)) return nullptr;
  return make<GADBannerView>(frame, size);
}

std::shared_ptr<GADSearchBannerView> GADSearchBannerView::initWithAdSize(const GADAdSize& size) {
  return makeWithAdSize<GADSearchBannerView>(size);
}

std::shared_ptr<GADSearchBannerView> GADSearchBannerView::initWithFrame(kw::CGRect frame) {
  const GADAdSize size = GADAdSizeFromCGSize(frame.size);
  if (!GADAdSizeIsValid(size)) return nullptr;
  return make<GADSearchBannerView>(frame, size);
}

void GADBannerView::commonInitWithAdSize(const GADAdSize& size) {
  // shared_from_this in self() needs the banner to be owned by a shared_ptr already. The weak
  // delegates keep the slot from holding the banner alive.
  slot_ = GADSlot::make(bounds());
  auto me = self();
  slot_->setSlotDelegate(std::weak_ptr<GADSlotDelegate>(me));
  slot_->setAdEventDelegate(std::weak_ptr<GADSlotAdEventDelegate>(me));
  slot_->webView()->configureAsBannerAdView();
  adView_ = slot_->webView();
  addSubview(adView_);
  setBackgroundColor(kw::UIColor::clearColor());
  setClipsToBounds(true);
  // reload false sets the frame and the ad type without starting a request.
  setAdSizeAndReload(size, false);
}

GADBannerView::~GADBannerView() {
  if (!slot_) return;
  // Reporting is finished before pending actions are cancelled.
  slot_->finishActiveViewReporting();
  slot_->cancelPendingAndFutureActions();
}

std::shared_ptr<GADBannerView> GADBannerView::self() {
  return std::static_pointer_cast<GADBannerView>(shared_from_this());
}

void GADBannerView::setAdUnitID(std::string adUnitID) {
  if (slot_) slot_->setAdUnitID(std::move(adUnitID));
}

GADAdSize GADBannerView::adSize() const {
  // With no slot or ad type, this gives zero size with flags 0, which is not kGADAdSizeInvalid.
  if (!slot_ || !slot_->adType()) return GADAdSize{{0, 0}, 0};
  return slot_->adType()->adSize();
}

bool GADBannerView::setAdSizeAndReload(const GADAdSize& size, bool reload) {
  if (!slot_) return true;
  // Always returns true. An equal size changes nothing, and an invalid one is logged and leaves
  // the current size in place.
  if (slot_->adType() && GADAdSizeEqualToSize(slot_->adType()->adSize(), size)) return true;
  if (!GADAdSizeIsValid(size)) {
    logInvalidSize(size);
    return true;
  }
  kw::CGRect frame = this->frame();
  frame.size = CGSizeFromGADAdSize(size);
  // The base setFrame is used, because the override would call setAdSize again.
  kw::UIView::setFrame(frame);
  slot_->setAdTypeAndReloadRequest(GADAdType::bannerAdTypeForSize(size), reload);
  return true;
}

void GADBannerView::setAdSize(const GADAdSize& size) {
  setAdSizeAndReload(size, true);
}

void GADBannerView::setRootViewController(const std::shared_ptr<kw::UIViewController>& controller) {
  // The controller is held weakly. Setting the same controller again does nothing.
  if (rootViewController_.lock() == controller) return;
  rootViewController_ = controller;
  if (slot_) slot_->webView()->setViewController(controller);
  // A view that is itself a banner gets the controller passed down too.
  if (auto mediated = std::dynamic_pointer_cast<GADBannerView>(adView_))
    mediated->setRootViewController(controller);
}

void GADBannerView::setAdView(const std::shared_ptr<kw::UIView>& view) {
  if (view == adView_) return;
  // The old view is detached before the new one is added.
  if (adView_) adView_->removeFromSuperview();
  adView_ = view;
  if (adView_) addSubview(adView_);
}

std::optional<std::string> GADBannerView::adNetworkClassName() const {
  return slot_ ? slot_->adNetworkClassName() : std::nullopt;
}

std::shared_ptr<kw::UIView> GADBannerView::mediatedAdView() const {
  // The ad view counts as mediated only while the slot is mediating.
  return slot_ && slot_->isMediating() ? adView_ : nullptr;
}

void GADBannerView::loadRequest(const std::shared_ptr<GADRequest>& request) {
  if (!slot_) return;
  // Without a root view controller, no load starts. The slot reports an invalid-request error to
  // the delegate instead.
  if (rootViewController()) {
    slot_->loadRequest(request);
    return;
  }
  GADMacros::pubLog(
      "Must set the rootViewController property of GADBannerView before calling loadRequest:");
  slot_->adFailedToReceiveContentWithError(
      GADRequestError::errorWithCode(kGADErrorInvalidRequest, request));
}

void GADBannerView::setFrame(kw::CGRect frame) {
  kw::UIView::setFrame(frame);
  // Only a change in laid-out size resets the ad size. A full-width banner laid out at 375x50
  // keeps its size for a 375x50 frame, but a 320x50 frame turns it into kGADAdSizeBanner and
  // reloads.
  const kw::CGSize current = CGSizeFromGADAdSize(adSize());
  if (current.width != frame.size.width || current.height != frame.size.height)
    setAdSize(GADAdSizeFromCGSize(frame.size));
}

void GADBannerView::setBounds(kw::CGRect bounds) {
  kw::UIView::setBounds(bounds);
  // No laid-out comparison here. Only an equal ad size stops the reload in setAdSizeAndReload.
  setAdSize(GADAdSizeFromCGSize(bounds.size));
}

void GADBannerView::didMoveToWindow() {
  kw::UIView::didMoveToWindow();
  if (slot_) slot_->bannerDidMoveToWindow(window());
}

std::optional<bool> GADBannerView::slotShouldReloadCurrentRequest(GADSlot&) {
  if (!adView_) return false;
  // Only a view the publisher hid stops timed reloads: the library's own web view stays
  // hidden until an ad renders in it, and an ad that never renders must not end the ads.
  auto* web = dynamic_cast<GADWebView*>(adView_.get());
  if (adView_->isHidden() && !(web && web->isHiddenUntilAdRenders())) return false;
  // Reload only while the ad view is in a superview.
  return adView_->superview() != nullptr;
}

bool GADBannerView::slotDidReceiveAdView(GADSlot&, const std::shared_ptr<kw::UIView>& view) {
  // A received view always replaces the shown one.
  setAdView(view);
  return true;
}

std::optional<kw::Dictionary> GADBannerView::coordinatesOfContentInScreen(
    const kw::UIScreen& screen) {
  if (!adView_) return std::nullopt;
  return GADViewUtilities::positionOfView(*adView_, screen);
}

void GADBannerView::toDelegate(
    const std::function<void(GADBannerViewDelegate&, const std::shared_ptr<GADBannerView>&)>&
        call) {
  auto banner = self();
  // The banner is held strongly until the call returns. Capturing by reference is sound because
  // the block runs synchronously, and the caller waits for the main thread. Without a delegate,
  // nothing is called.
  GADMacros::runSynchronouslyOnMainThreadWithBlock([&banner, &call] {
    if (auto delegate = banner->delegate()) call(*delegate, banner);
  });
}

void GADBannerView::slotFinishedLoadingAdContent(GADSlot&) {
  toDelegate([](GADBannerViewDelegate& d, const auto& b) { d.adViewDidReceiveAd(b); });
}

void GADBannerView::slotDidFailToLoadAdContentWithError(GADSlot&, const GADRequestError& error) {
  toDelegate([&error](GADBannerViewDelegate& d, const auto& b) {
    d.adViewDidFailToReceiveAdWithError(b, error);
  });
}

void GADBannerView::slotWillPresentScreen(GADSlot&) {
  toDelegate([](GADBannerViewDelegate& d, const auto& b) { d.adViewWillPresentScreen(b); });
}

void GADBannerView::slotWillDismissScreen(GADSlot&) {
  toDelegate([](GADBannerViewDelegate& d, const auto& b) { d.adViewWillDismissScreen(b); });
}

void GADBannerView::slotDidDismissScreen(GADSlot&) {
  toDelegate([](GADBannerViewDelegate& d, const auto& b) { d.adViewDidDismissScreen(b); });
}

void GADBannerView::slotWillLeaveApplication(GADSlot&) {
  toDelegate([](GADBannerViewDelegate& d, const auto& b) { d.adViewWillLeaveApplication(b); });
}

std::string GADBannerView::textDescription() const {
  // The creative on screen, whatever request runs meanwhile: it stays shown while the next
  // one is fetched and after a refresh that failed, until another replaces it or the banner
  // is emptied. The library's web view is hidden until its first ad renders.
  if (!adView_ || adView_->isHidden()) return "no ad";
  auto* web = dynamic_cast<const GADWebView*>(adView_.get());
  // The web view's title, else the view's own description. An empty text is treated as no ad.
  std::string title = web ? web->title() : adView_->textDescription();
  return title.empty() ? "no ad" : title;
}
