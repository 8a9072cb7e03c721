/*
 * Restricts a rendered web view to the in-app browser's controller, which it recognises by class
 * name. setViewController ignores any other controller, and browserViewController returns the
 * stored one only when its name matches.
 */
#include "ads/creative/GADBrowserWebView.h"

std::shared_ptr<GADBrowserWebView> GADBrowserWebView::make(kw::CGRect frame) {
  return std::make_shared<GADBrowserWebView>(frame);
}

bool GADBrowserWebView::isBrowserViewController(const kw::UIViewController& controller) {
  // By name: the browser's controller belongs to the browser, which this view must not need.
  return controller.className() == kBrowserViewControllerClassName;
}

void GADBrowserWebView::setViewController(std::weak_ptr<kw::UIViewController> controller) {
  auto strong = controller.lock();
  // An empty or expired pointer passes the check and clears the controller.
  if (strong && !isBrowserViewController(*strong)) return;
  GADRenderedWebView::setViewController(std::move(controller));
}

std::shared_ptr<kw::UIViewController> GADBrowserWebView::browserViewController() const {
  auto controller = viewController();
  return controller && isBrowserViewController(*controller) ? controller : nullptr;
}
