/*
 * Builds a black full-screen view with a "Respring" label and a spinner; once it appears, it takes
 * the stock font copies, runs the installer and restarts the home screen.
 */
#include "fontengine/RespringViewController.h"

#include <memory>

#include "fontengine/FontsInstallerManager.h"
#include "fontengine/Utilities.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"

void RespringViewController::loadView() {
  // What the user sees while the fonts are written: a dark screen with a spinner.
  auto view = std::make_shared<kw::UIView>(kw::UIScreen::mainScreen()->bounds());
  view->setBackgroundColor(kw::UIColor::blackColor());
  auto label = std::make_shared<kw::UILabel>(view->bounds());
  label->setText("Respring");
  label->setTextColor(kw::UIColor::whiteColor());
  label->setTextAlignment(kw::NSTextAlignment::Center);
  view->addSubview(label);
  auto spinner =
      std::make_shared<kw::UIActivityIndicatorView>(kw::UIActivityIndicatorViewStyle::WhiteLarge);
  spinner->startAnimating();
  view->addSubview(spinner);
  setView(view);
}

void RespringViewController::viewDidAppear(bool animated) {
  kw::UIViewController::viewDidAppear(animated);
  auto utilities = Utilities::utilities();
  // Stock copies come first so that they hold the system's own fonts before applyFonts replaces
  // them; names already copied or listed as absent are skipped.
  utilities->backupOriginalFonts();
  FontsInstallerManager::fontsInstallerManager()->applyFonts(false);
  // Kills iBooks and SpringBoard, which ends the application, so this must stay the last step.
  utilities->respring();
}
