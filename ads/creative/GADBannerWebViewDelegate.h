// GADBannerWebViewDelegate: the delegate of a slot's web view. It lets the creative's own page
// loads through (http, https, about), hands gmsg messages to the default centre, and ends the
// slot's rendering: when the page the slot is rendering (state 5) has loaded, the ad becomes
// valid, the view is shown, the impression is counted and the owner hears the ad arrived;
// when that page fails, the slot fails with a network error.
//
// Main thread only; the slot is not owned.
#pragma once

#include <memory>

#include "ads/core/GADCreativeClasses.h"
#include "ads/core/GADSlot.h"

class GADBannerWebViewDelegate : public GADSlotWebViewDelegate {
 public:
  explicit GADBannerWebViewDelegate(const std::shared_ptr<GADSlot>& slot) : slot_(slot) {}

  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  bool hasLoadedAtLeastOnce() const { return hasLoadedAtLeastOnce_; }
  bool isAutoClickProtected() const { return autoClickProtected_; }
  void setAutoClickProtected(bool guarded) override { autoClickProtected_ = guarded; }

  bool webViewShouldStartLoadWithRequest(GADWebView& webView, const kw::URLRequest& request,
                                         int64_t navigationType) override;
  void webViewDidFinishLoad(GADWebView& webView) override;
  void webViewDidFailLoadWithError(GADWebView& webView, const kw::Error& error) override;

 private:
  std::weak_ptr<GADSlot> slot_;
  bool hasLoadedAtLeastOnce_ = false;
  bool autoClickProtected_ = false;
};
