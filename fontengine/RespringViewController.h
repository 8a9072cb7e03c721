// RespringViewController: the full-window screen shown while fonts are applied. When it
// appears it takes the one-time stock copies, runs the installer's real pass with the array
// last given to it, and restarts the home screen, which ends the application. Main thread
// only.
#pragma once

#include "platform/uikit/UIViewController.h"

class RespringViewController : public kw::UIViewController {
 public:
  std::string className() const override { return "RespringViewController"; }
  void loadView() override;
  void viewDidAppear(bool animated) override;
};
