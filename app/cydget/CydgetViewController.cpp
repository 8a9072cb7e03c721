#include "app/cydget/CydgetViewController.h"

#include "platform/uikit/UIImage.h"

CydgetViewController::CydgetViewController() : KernwellTableViewController("Cydget") {
  setScreenTitle("Cydget");
  tabBarItem()->setTag(4);
  tabBarItem()->setImage(kw::UIImage::imageNamed("char_C"));
}
