// GADBrowserWebView: the web view of the in-app browser. It is presented only by the browser's
// own controller, so it takes no other view controller.
//
// Main thread only.
#pragma once

#include <memory>

#include "ads/creative/GADRenderedWebView.h"

class GADBrowserWebView : public GADRenderedWebView {
 public:
  static constexpr const char* kBrowserViewControllerClassName = "GADBrowserViewController";

  static std::shared_ptr<GADBrowserWebView> make(kw::CGRect frame);
  explicit GADBrowserWebView(kw::CGRect frame) : GADRenderedWebView(frame) {}
  std::string className() const override { return "GADBrowserWebView"; }

  // Accepts only the browser's controller (or nullptr, which clears it); any other controller
  // is ignored.
  void setViewController(std::weak_ptr<kw::UIViewController> controller) override;
  // viewController() when it is the browser's controller, else nullptr.
  std::shared_ptr<kw::UIViewController> browserViewController() const;

  static bool isBrowserViewController(const kw::UIViewController& controller);
};
