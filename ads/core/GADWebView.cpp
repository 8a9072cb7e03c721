/*
 * Builds ad web views through a replaceable factory and supplies do-nothing defaults. The base
 * delegate accepts every request and ignores load events; the base view loads and scripts nothing,
 * and loading HTML only clears its load-event flag.
 */
#include "ads/core/GADWebView.h"

#include "ads/core/GADCreativeClasses.h"

bool GADWebViewDelegate::webViewShouldStartLoadWithRequest(GADWebView&, const kw::URLRequest&,
                                                           int64_t) {
  return true;
}
void GADWebViewDelegate::webViewDidStartLoad(GADWebView&) {}
void GADWebViewDelegate::webViewDidFinishLoad(GADWebView&) {}
void GADWebViewDelegate::webViewDidFailLoadWithError(GADWebView&, const kw::Error&) {}

// A factory that is installed but returns null still falls back to a plain GADWebView, so make()
// never hands back nullptr.
std::shared_ptr<GADWebView> GADWebView::make(kw::CGRect frame) {
  auto classes = GADCreativeClasses::current();
  if (classes.makeWebView) {
    if (auto view = classes.makeWebView(frame)) return view;
  }
  return std::make_shared<GADWebView>(frame);
}

void GADWebView::loadRequest(kw::URLRequest) {}

void GADWebView::loadHTMLString(std::string, std::string) {
  didReceiveLoadEvent_ = false;
}

std::string GADWebView::stringByEvaluatingJavaScriptFromString(std::string_view) {
  return {};
}
