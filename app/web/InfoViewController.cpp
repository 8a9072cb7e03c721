#include "app/web/InfoViewController.h"

#include "platform/uikit/UIImage.h"

InfoViewController::InfoViewController() : KernwellTableViewController("Info") {
  setScreenTitle("Info");
  tabBarItem()->setTag(5);
  tabBarItem()->setImage(kw::UIImage::imageNamed("information"));
}
