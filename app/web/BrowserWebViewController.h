// BrowserWebViewController: the browser tab (tag 1) of the maker's font sites. For now the
// tab holds its place in the tab bar with its title and image; the page comes with the web
// screens.
//
// Main thread only.
#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

class BrowserWebViewController : public kw::UIViewController {
 public:
  // initWithTabBar: titled with "TXT_BROWSE", tab bar item tag 1 with the image "search".
  BrowserWebViewController();
  std::string className() const override { return "BrowserWebViewController"; }
};
