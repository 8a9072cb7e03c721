// GADBannerWebViewDelegate: the delegate of a slot's web view. Beside the routing of every ad
// web view it recognises clicks (a touched view, a slot that is not busy loading, at least
// 0.15 s after the ad loaded, not a reload or history step): a click is refused as a load and
// goes to the opener. It ends the slot's rendering: when the page the slot is rendering
// (state 5) has loaded, the ad becomes valid, the view is shown, the impression is counted and
// the owner hears the ad arrived; when that page fails, the slot fails with a network error.
//
// Main thread only; the slot is not owned.
#pragma once

#include <memory>

#include "ads/core/slot/GADSlot.h"
#include "ads/creative/GADAdWebViewDelegate.h"

class GADBannerWebViewDelegate : public GADAdWebViewDelegate {
 public:
  // Adds the app-event, web-app and swipe-to handlers to the chain.
  explicit GADBannerWebViewDelegate(const std::shared_ptr<GADSlot>& slot,
                                    std::shared_ptr<GADOpener> opener = nullptr);

  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  bool isAutoClickProtected() const override { return autoClickProtected_; }
  void setAutoClickProtected(bool guarded) override;

  // Whether a navigation of `navigationType` now is the user's click on the ad.
  bool isClick(int64_t navigationType) const;

  bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                         int64_t navigationType) override;
  void webViewDidFinishLoad(GADWebView& webView) override;
  void webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error) override;

 private:
  std::weak_ptr<GADSlot> slot_;
  bool autoClickProtected_ = false;
};
