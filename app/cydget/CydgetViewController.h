// CydgetViewController: the Cydget tab (tag 4), which sets the font of a lock-screen widget.
// For now the tab holds its place with its title, image and screen name; the widget screens
// come with the Cydget tab.
//
// Main thread only.
#pragma once

#include <string>

#include "app/KernwellTableViewController.h"

class CydgetViewController : public KernwellTableViewController {
 public:
  // initWithTabBar: titled "Cydget", tab bar item tag 4 with the image "char_C".
  CydgetViewController();
  std::string className() const override { return "CydgetViewController"; }
};
