#include "app/web/BrowserWebViewController.h"

#include "platform/foundation/MainBundle.h"
#include "platform/uikit/UIImage.h"

BrowserWebViewController::BrowserWebViewController() {
  setTitle(kw::localized("TXT_BROWSE"));
  tabBarItem()->setTag(1);
  tabBarItem()->setImage(kw::UIImage::imageNamed("search"));
}
