#include "app/tweakmode/TweakModeViewController.h"

#include "platform/uikit/UIImage.h"

TweakModeViewController::TweakModeViewController() : KernwellTableViewController("Tweak Mode") {
  setScreenTitle("Tweak Mode");
  tabBarItem()->setTag(3);
  tabBarItem()->setImage(kw::UIImage::imageNamed("char_T"));
}
