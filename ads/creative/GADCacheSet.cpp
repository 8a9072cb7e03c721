/*
 * Blanks web views handed back to the pool before they may be reused. addObject hops to the main
 * queue; clearWebView becomes the view's delegate, tracks it and loads about:blank. The finish
 * callback stops tracking it, checks that the page is empty, clears its history and only then
 * queues it into the pool.
 */
#include "ads/creative/GADCacheSet.h"

GADWebViewCacheSet::~GADWebViewCacheSet() {
  for (const auto& webView : clearingWebViews_) {
    webView->setDelegate({});
    webView->stopLoading();
  }
}

void GADWebViewCacheSet::addObject(std::shared_ptr<kw::UIWebView> webView) {
  if (!webView) return;
  // Held weakly so that pending blanking does not keep the set alive; if the set is gone, the view
  // is simply released on the main queue.
  std::weak_ptr<GADWebViewCacheSet> weak = weak_from_this();
  kw::DispatchQueue::main()->async([weak, webView] {
    if (auto self = weak.lock()) self->clearWebView(webView);
  });
}

void GADWebViewCacheSet::clearWebView(const std::shared_ptr<kw::UIWebView>& webView) {
  // With three views already blanking, a fourth is released unblanked.
  if (clearingWebViews_.size() >= kMaximumClearingWebViews) return;  // dropped
  webView->stopLoading();
  webView->setDelegate(weak_from_this());
  clearingWebViews_.insert(webView);
  webView->loadRequest(kw::web::requestWithURL("about:blank"));
}

bool GADWebViewCacheSet::webViewShouldStartLoadWithRequest(kw::UIWebView&,
                                                           const kw::URLRequest& request,
                                                           kw::UIWebViewNavigationType) {
  // Only the blank page may load, so navigations started by the old page are refused.
  return request.url == "about:blank";
}

std::shared_ptr<kw::UIWebView> GADWebViewCacheSet::takeClearing(kw::UIWebView& webView) {
  for (auto it = clearingWebViews_.begin(); it != clearingWebViews_.end(); ++it) {
    if (it->get() != &webView) continue;
    auto taken = *it;
    clearingWebViews_.erase(it);
    // The delegate is cleared so later loads of a pooled view no longer call here.
    taken->setDelegate({});
    return taken;
  }
  return nullptr;
}

void GADWebViewCacheSet::webViewDidFinishLoad(kw::UIWebView& webView) {
  auto taken = takeClearing(webView);
  if (!taken) return;
  // A page that still shows something after blanking is not handed to the next ad, nor is one
  // that does not answer (its "" is no sign of a blank page).
  if (taken->stringByEvaluatingJavaScriptFromString(
          "document.body && document.body.innerHTML === '' ? 'blank' : 'shows'") != "blank")
    return;
  taken->clearHistory();
  addToSet(std::move(taken));
}

void GADWebViewCacheSet::webViewDidFailLoadWithError(kw::UIWebView& webView, const kw::Error&) {
  // A failed blanking leaves tracking and the view is released, never pooled.
  takeClearing(webView);  // dropped
}
