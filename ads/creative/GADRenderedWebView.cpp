#include "ads/creative/GADRenderedWebView.h"

// Hands the wrapped web view's callbacks to the GADWebView's delegate.
class GADRenderedWebView::Forwarder : public kw::UIWebViewDelegate {
 public:
  explicit Forwarder(GADRenderedWebView* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

  bool webViewShouldStartLoadWithRequest(kw::UIWebView&, const kw::URLRequest& request,
                                         kw::UIWebViewNavigationType type) override {
    auto delegate = owner_ ? owner_->delegate() : nullptr;
    return delegate ? delegate->webViewShouldStartLoadWithRequest(*owner_, request, type) : true;
  }
  void webViewDidStartLoad(kw::UIWebView&) override {
    if (auto delegate = owner_ ? owner_->delegate() : nullptr)
      delegate->webViewDidStartLoad(*owner_);
  }
  void webViewDidFinishLoad(kw::UIWebView&) override {
    if (auto delegate = owner_ ? owner_->delegate() : nullptr)
      delegate->webViewDidFinishLoad(*owner_);
  }
  void webViewDidFailLoadWithError(kw::UIWebView&, const kw::Error& error) override {
    if (auto delegate = owner_ ? owner_->delegate() : nullptr)
      delegate->webViewDidFailLoadWithError(*owner_, error);
  }

 private:
  GADRenderedWebView* owner_;
};

std::shared_ptr<GADRenderedWebView> GADRenderedWebView::make(kw::CGRect frame) {
  return std::make_shared<GADRenderedWebView>(frame);
}

GADRenderedWebView::GADRenderedWebView(kw::CGRect frame)
    : GADWebView(frame),
      webView_(std::make_shared<kw::UIWebView>(
          kw::CGRectMake(0, 0, frame.size.width, frame.size.height))),
      forwarder_(std::make_shared<Forwarder>(this)) {
  webView_->setDelegate(forwarder_);
  webView_->setScalesPageToFit(true);
  webView_->setBackgroundColor(kw::UIColor::clearColor());
  webView_->setOpaque(false);
  setOpaque(false);
  setAutoresizingMask(18);
}

GADRenderedWebView::~GADRenderedWebView() {
  forwarder_->detach();
  webView_->setDelegate({});
  webView_->stopLoading();
}

void GADRenderedWebView::loadRequest(kw::URLRequest request) {
  // The wrapped view joins the view tree on the first load (not in the constructor, where
  // this view is not yet shared).
  if (!webView_->superview()) addSubview(webView_);
  webView_->loadRequest(std::move(request));
}

void GADRenderedWebView::loadHTMLString(std::string html, std::string baseURL) {
  if (!webView_->superview()) addSubview(webView_);
  setDidReceiveLoadEvent(false);
  webView_->loadHTMLString(std::move(html), std::move(baseURL));
}

std::string GADRenderedWebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
  return webView_->stringByEvaluatingJavaScriptFromString(script);
}

void GADRenderedWebView::stopLoading() {
  webView_->stopLoading();
}

std::string GADRenderedWebView::title() const {
  return webView_->title();
}

void GADRenderedWebView::setScrollEnabled(bool enabled) {
  GADWebView::setScrollEnabled(enabled);
  webView_->scrollView()->setScrollEnabled(enabled);
}

void GADRenderedWebView::configureAsBannerAdView() {
  webView_->setScalesPageToFit(false);
  webView_->setMediaPlaybackRequiresUserAction(true);
  GADWebView::configureAsBannerAdView();
}

void GADRenderedWebView::setFrame(kw::CGRect frame) {
  GADWebView::setFrame(frame);
  webView_->setFrame(kw::CGRectMake(0, 0, frame.size.width, frame.size.height));
}

void GADRenderedWebView::setHidden(bool hidden) {
  GADWebView::setHidden(hidden);
  webView_->setHidden(hidden);
}

std::shared_ptr<kw::UIView> GADRenderedWebView::hitTest(kw::CGPoint point,
                                                        const kw::UIEvent* event) {
  if (event) setTouched(true);
  return GADWebView::hitTest(point, event);
}

std::string GADRenderedWebView::textDescription() const {
  return webView_->title();
}

void GADRenderedWebView::setURLForView(const std::string& url, GADRenderedWebView& view) {
  view.URL_ = url;
}

void GADRenderedWebView::setHTMLWindowOrientation(int64_t orientation, bool dispatchEvent) {
  if (orientation < 1 || orientation > 4 || orientation == orientation_) return;
  orientation_ = orientation;
  static constexpr int kDegrees[] = {0, 0, 180, 90, -90};
  std::string script = "window.__defineGetter__('orientation',function(){return " +
                       std::to_string(kDegrees[orientation]) + ";});";
  if (dispatchEvent) {
    script +=
        "(function(){var event = document.createEvent('Events');"
        "event.initEvent('orientationchange', true, false);window.dispatchEvent(event);})();";
  }
  stringByEvaluatingJavaScriptFromString(script);
}
