// GADMWebViewRenderedChecker: whether a web view shows anything yet. A check draws the view
// and counts the pixels of its background colour; the view counts as rendered when less than
// 90 per cent of them are. The answer goes to the delegate, which decides how often to ask.
//
// Main thread only. The checker keeps neither its web view nor its delegate alive; detach()
// stops its answers for good.
#pragma once

#include <memory>

#include "platform/uikit/UIColor.h"
#include "platform/web/UIWebView.h"

class GADMWebViewRenderedCheckerDelegate {
 public:
  virtual ~GADMWebViewRenderedCheckerDelegate() = default;
  virtual void webViewIsRendered(kw::UIWebView& webView, bool rendered) = 0;
};

class GADMWebViewRenderedChecker {
 public:
  static constexpr double kRenderedBelowShare = 0.9;

  GADMWebViewRenderedChecker(std::weak_ptr<kw::UIWebView> webView,
                             std::weak_ptr<GADMWebViewRenderedCheckerDelegate> delegate)
      : webView_(std::move(webView)), delegate_(std::move(delegate)) {}

  // One check: draws the web view and tells the delegate. Nothing without either.
  void checkIsContentRenderedInWebView();
  void detach() {
    webView_.reset();
    delegate_.reset();
  }

  // The share (0 to 1) of the bitmap's pixels whose premultiplied bytes are those of `color`;
  // NaN for a bitmap without pixels. A colour that no byte values express matches no pixel.
  static double percentOfImage(const kw::RGBABitmap& image, const kw::UIColor& color);

 private:
  std::weak_ptr<kw::UIWebView> webView_;
  std::weak_ptr<GADMWebViewRenderedCheckerDelegate> delegate_;
};
