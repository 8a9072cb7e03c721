/*
 * Implements a banner view that checks for a root view controller, keeps the last accepted request
 * and passes the slot's load results to its delegate. Both result events clear the pending request
 * first. They then block until the delegate has been called on the main thread.
 */
#include "ads/core/GADBannerView.h"

#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"

GADBannerView::GADBannerView(kw::CGRect frame)
    : kw::UIView(frame), adSize_(GADAdSizeFromCGSize(frame.size)) {}

std::shared_ptr<GADBannerView> GADBannerView::self() {
  return std::static_pointer_cast<GADBannerView>(shared_from_this());
}

void GADBannerView::setRootViewController(const std::shared_ptr<kw::UIViewController>& controller) {
  // Setting the same controller again is a no-op.
  if (rootViewController_.lock() == controller) return;
  rootViewController_ = controller;
}

void GADBannerView::loadRequest(const std::shared_ptr<GADRequest>& request) {
  if (!rootViewController()) {
    kw::logf("Must set the rootViewController property of GADBannerView before calling %s",
             "loadRequest:");
    // The failure also clears any request that was pending before.
    slotDidFailToLoadAdContentWithError(GADRequestError::errorWithCode(kGADErrorInvalidRequest));
    return;
  }
  // Replaces any earlier pending request without answering it.
  pendingRequest_ = request;
}

void GADBannerView::slotFinishedLoadingAdContent() {
  pendingRequest_ = nullptr;
  auto banner = self();
  // The banner is captured strongly so it outlives the block, and performAndWait returns only
  // after the delegate call.
  kw::RunLoop::main().performAndWait([banner] {
    if (auto delegate = banner->delegate()) delegate->adViewDidReceiveAd(banner);
  });
}

void GADBannerView::slotDidFailToLoadAdContentWithError(const GADRequestError& error) {
  pendingRequest_ = nullptr;
  auto banner = self();
  // The error is captured by reference, which relies on performAndWait not returning before the
  // block has run.
  kw::RunLoop::main().performAndWait([banner, &error] {
    if (auto delegate = banner->delegate())
      delegate->adViewDidFailToReceiveAdWithError(banner, error);
  });
}

std::string GADBannerView::textDescription() const {
  return adUnitID_.empty() ? std::string() : "ad unit " + adUnitID_;
}
