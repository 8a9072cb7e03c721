/*
 * Implements the table-screen conventions: the banner height comes from the device model, and two
 * helpers name the screen and send a view through the default analytics tracker. The controller
 * insets its table when the view is built, names itself when the view loads, and names itself
 * again before each appearance's screen view.
 */
#include "app/KernwellTableViewController.h"

#include "analytics/GAI.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIFields.h"
#include "analytics/GAITracker.h"
#include "platform/uikit/UIScreen.h"

namespace {

constexpr double kPadBannerHeight = 90;
constexpr double kPhoneBannerHeight = 50;

}  // namespace

// Only the model name's prefix counts, so "iPad Air" gives 90 points and "iPhone" or "iPod touch"
// gives 50.
double kernwellBannerHeight() {
  return kw::UIDevice::currentDevice()->model().starts_with("iPad") ? kPadBannerHeight
                                                                    : kPhoneBannerHeight;
}

void kernwellSetScreenName(const std::string& screenName) {
  if (auto tracker = GAI::sharedInstance().defaultTracker()) {
    tracker->set(std::string(GAIFieldScreenName), screenName);
  }
}

void kernwellSendScreenView() {
  if (auto tracker = GAI::sharedInstance().defaultTracker()) {
    tracker->send(GAIDictionaryBuilder::createScreenView()->build());
  }
}

KernwellTableViewController::KernwellTableViewController(std::string screenName,
                                                         kw::UITableViewStyle style)
    : kw::UITableViewController(style), screenName_(std::move(screenName)) {}

void KernwellTableViewController::loadView() {
  kw::UITableViewController::loadView();
  // This runs after the base class's loadView, so that the table exists when its inset is set.
  tableView()->setContentInset(kw::UIEdgeInsetsMake(kernwellBannerHeight(), 0, 0, 0));
}

void KernwellTableViewController::viewDidLoad() {
  kw::UITableViewController::viewDidLoad();
  kernwellSetScreenName(screenName_);
}

void KernwellTableViewController::viewWillAppear(bool animated) {
  kw::UITableViewController::viewWillAppear(animated);
  // This sends the view through sendScreenView rather than kernwellSendScreenView alone, so the
  // screen's name is set again before the view goes out.
  sendScreenView();
}

void KernwellTableViewController::sendScreenView() {
  // The tracker keeps the name of the screen that loaded last; a screen shown again (going
  // back to it) names itself anew, so its view is not counted for the screen it covered.
  kernwellSetScreenName(screenName_);
  kernwellSendScreenView();
}

void KernwellTableViewController::setScreenTitle(const std::string& title) {
  setTitle(title);
  navigationItem()->setTitle(title);
}
