// TweakModeViewController: the Tweak Mode tab (tag 3), which edits the configuration of the
// per-application font tweak. For now the tab holds its place with its title, image and
// screen name; the configuration screens come with Tweak Mode.
//
// Main thread only.
#pragma once

#include <string>

#include "app/KernwellTableViewController.h"

class TweakModeViewController : public KernwellTableViewController {
 public:
  // initWithTabBar: titled "Tweak Mode", tab bar item tag 3 with the image "char_T".
  TweakModeViewController();
  std::string className() const override { return "TweakModeViewController"; }
};
