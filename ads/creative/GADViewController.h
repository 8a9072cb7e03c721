// GADViewController: the base of every full-screen controller of the ads library. Only what
// the creative runtime calls of it is here: a full-screen ad's "close" message asks its
// controller to give up the screen.
//
// Main thread only.
#pragma once

#include "platform/uikit/UIViewController.h"

class GADViewController : public kw::UIViewController {
 public:
  std::string className() const override { return "GADViewController"; }
  // Takes the full-screen ad off the screen.
  virtual void relinquishScreen() {}
};
