// GADRenderedWebView: the ad web view of the creative runtime, a GADWebView wrapping one
// platform UIWebView that fills it. Loads, scripts and the page's title go to the wrapped web
// view; its navigation callbacks come back to the GADWebView's delegate with this view in the
// web view's place.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "ads/core/GADWebView.h"
#include "platform/web/UIWebView.h"

class GADRenderedWebView : public GADWebView {
 public:
  static std::shared_ptr<GADRenderedWebView> make(kw::CGRect frame);
  explicit GADRenderedWebView(kw::CGRect frame);
  ~GADRenderedWebView() override;

  const std::shared_ptr<kw::UIWebView>& webView() const { return webView_; }

  void loadRequest(kw::URLRequest request) override;
  void loadHTMLString(std::string html, std::string baseURL) override;
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script) override;
  void stopLoading() override;
  std::string title() const override;
  void setScrollEnabled(bool enabled) override;
  void configureAsBannerAdView() override;

  void setFrame(kw::CGRect frame) override;
  void setHidden(bool hidden) override;
  std::shared_ptr<kw::UIView> hitTest(kw::CGPoint point, const kw::UIEvent* event) override;
  std::string textDescription() const override;

 private:
  class Forwarder;
  std::shared_ptr<kw::UIWebView> webView_;
  std::shared_ptr<Forwarder> forwarder_;
};
