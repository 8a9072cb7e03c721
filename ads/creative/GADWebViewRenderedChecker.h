// GADWebViewRenderedChecker: whether an ad web view's page drew something. Each check paints
// the page as the engine renders it and counts the pixels of the web view's background colour:
// below nine tenths of them, the page drew (webViewDidRenderContent); otherwise, or when no
// share can be told (an empty view), it did not (webViewDidFailToRenderContent).
//
// The web view and the delegate are held weakly; a check without either does nothing, and
// says so (false) so that the timer running the checks can end. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "ads/core/web/GADWebView.h"
#include "platform/uikit/UIColor.h"
#include "platform/web/UIWebView.h"

class GADWebViewRenderedCheckerDelegate {
 public:
  virtual ~GADWebViewRenderedCheckerDelegate() = default;
  virtual void webViewDidRenderContent(GADWebView& webView) = 0;
  virtual void webViewDidFailToRenderContent(GADWebView& webView) = 0;
};

class GADWebViewRenderedChecker {
 public:
  GADWebViewRenderedChecker(std::weak_ptr<GADWebView> webView,
                            std::weak_ptr<GADWebViewRenderedCheckerDelegate> delegate)
      : webView_(std::move(webView)), delegate_(std::move(delegate)) {}

  // One check; false when the web view or the delegate is gone (nothing was checked).
  bool checkIsContentRenderedInWebView();
  void forget() {
    webView_.reset();
    delegate_.reset();
  }

  // The share (0 to 1) of the bitmap's pixels, premultiplied, whose 8-bit channels are
  // `color`'s; NaN for an empty bitmap.
  static double percentOfImageOfColor(const kw::RGBABitmap& image, const kw::UIColor& color);
  // The page of `webView` as drawn, and the colour it is checked against; nullopt for a web
  // view that draws no page.
  static std::optional<kw::RGBABitmap> bitmapOf(GADWebView& webView);
  static kw::UIColor referenceColorOf(GADWebView& webView);

 private:
  std::weak_ptr<GADWebView> webView_;
  std::weak_ptr<GADWebViewRenderedCheckerDelegate> delegate_;
};
