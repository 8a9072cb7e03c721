// GADRenderedWebView: the ad web view of the creative runtime, a GADWebView wrapping one
// platform UIWebView that fills it. Loads, scripts and the page's title go to the wrapped web
// view; its navigation callbacks come back to the GADWebView's delegate with this view in the
// web view's place.
//
// Wrapped web views are costly to make, so they are pooled (webViewCache()): a new view takes
// one from the pool when one is free, and a view that goes away hands its web view back, where
// it is blanked before the next ad gets it. The pool's capacity is read once per process from
// the user default "gad_web_view_cache_max_capacity" (0 to 9; absent or out of range: 4).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ads/core/web/GADImpressionTicketGestureRecognizer.h"
#include "ads/core/web/GADWebView.h"
#include "ads/creative/GADCacheSet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/web/UIWebView.h"

// A platform web view for ad content (creatives, their browser and toolbar, hidden script
// pages): its pages run in web processes of the ads' own, which no page of the application's
// shares, so that a creative that never yields, once ended, takes none of those down.
std::shared_ptr<kw::UIWebView> gad_makeAdContentWebView(kw::CGRect frame);

class GADRenderedWebView : public GADWebView {
 public:
  static std::shared_ptr<GADRenderedWebView> make(kw::CGRect frame);
  explicit GADRenderedWebView(kw::CGRect frame);
  ~GADRenderedWebView() override;

  const std::shared_ptr<kw::UIWebView>& webView() const { return webView_; }

  // The process-wide pool, made on first use.
  static std::shared_ptr<GADWebViewCacheSet> webViewCache();
  // Tests: the next webViewCache() reads the capacity again and starts empty.
  static void resetWebViewCacheForTesting();
  // The pool's capacity for the user defaults as they stand.
  static uint64_t webViewCacheCapacity();
  // Takes a web view out of the pool; nullptr when none is free.
  static std::shared_ptr<kw::UIWebView> cachedWebView();
  // Hands a web view to the pool (blanked there first).
  static void cacheWebView(std::shared_ptr<kw::UIWebView> webView);

  // The standard settings, applied at creation.
  void reset();
  void configureAsInterstitialAdView() override;

  void loadRequest(kw::URLRequest request) override;
  void loadHTMLString(std::string html, std::string baseURL) override;
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script) override;
  void evaluateJavaScript(std::string_view script) override;
  void evaluateJavaScriptWithCompletion(
      std::string_view script, std::function<void(std::optional<std::string>)> completion) override;
  void stopLoading() override;
  std::string title() const override;
  std::shared_ptr<kw::UIImage> renderedImage() override;
  void setScrollEnabled(bool enabled) override;
  void setUsesOwnWebProcess(bool own) override { webView_->setUsesOwnWebProcess(own); }
  void configureAsBannerAdView() override;

  // The ad URL under which this view is known to the ad URL stash.
  const std::string& URL() const { return URL_; }
  // Moves `view`'s registration to `url` (its old URL's entry goes).
  void setURLForView(const std::string& url, GADRenderedWebView& view);

  // The interface orientation last told to the page (0 before any).
  int64_t orientation() const { return orientation_; }
  // Tells the page a new interface orientation (1 to 4, not the one it has) through
  // window.orientation; with `dispatchEvent` also fires "orientationchange".
  void setHTMLWindowOrientation(int64_t orientation, bool dispatchEvent);
  void forceRotateToOrientation(int64_t orientation) {
    setHTMLWindowOrientation(orientation, true);
  }
  void didRotateToOrientation(int64_t orientation) { setHTMLWindowOrientation(orientation, false); }

  // The debug dialog, opened by the debug gesture while showDebug() holds: the creative's
  // information with "OK" and "Publisher Toolbar", and "Copy" and "Report" when there is
  // information.
  bool showDebug() const { return showDebug_; }
  void setShowDebug(bool show) { showDebug_ = show; }
  // The debug gesture, installed on this view at creation; recognising it calls
  // handleGesture().
  const std::shared_ptr<GADImpressionTicketGestureRecognizer>& gesture() const { return gesture_; }
  void createGestureRecognizer();
  void handleGesture();
  const std::shared_ptr<kw::UIAlertView>& alertView() const { return alertView_; }
  // Hands `text` to the shared bad-ad reporter.
  void reportBadAd(const std::string& text);

  void setFrame(kw::CGRect frame) override;
  void setHidden(bool hidden) override;
  std::shared_ptr<kw::UIView> hitTest(kw::CGPoint point, const kw::UIEvent* event) override;
  std::string textDescription() const override;

 private:
  class Forwarder;
  class DebugDialogDelegate;
  void debugDialogClickedButtonAtIndex(int64_t index);

  std::shared_ptr<kw::UIWebView> webView_;
  std::shared_ptr<Forwarder> forwarder_;
  std::string URL_;
  int64_t orientation_ = 0;
  bool showDebug_ = true;
  std::shared_ptr<GADUIWebViewGestureDelegate> gestureDelegate_;
  std::shared_ptr<GADImpressionTicketGestureRecognizer> gesture_;
  std::shared_ptr<DebugDialogDelegate> debugDialogDelegate_;
  std::shared_ptr<kw::UIAlertView> alertView_;
};
