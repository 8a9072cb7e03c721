// InfoViewController: the Info tab (tag 5), the menu of help and contact entries. For now the
// tab holds its place with its title, image and screen name; the entries come with the Info
// and About screens.
//
// Main thread only.
#pragma once

#include <string>

#include "app/KernwellTableViewController.h"

class InfoViewController : public KernwellTableViewController {
 public:
  // initWithTabBar: titled "Info", tab bar item tag 5 with the image "information".
  InfoViewController();
  std::string className() const override { return "InfoViewController"; }
};
