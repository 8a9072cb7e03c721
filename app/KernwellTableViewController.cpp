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
  tableView()->setContentInset(kw::UIEdgeInsetsMake(kernwellBannerHeight(), 0, 0, 0));
}

void KernwellTableViewController::viewDidLoad() {
  kw::UITableViewController::viewDidLoad();
  kernwellSetScreenName(screenName_);
}

void KernwellTableViewController::viewWillAppear(bool animated) {
  kw::UITableViewController::viewWillAppear(animated);
  kernwellSendScreenView();
}

void KernwellTableViewController::setScreenTitle(const std::string& title) {
  setTitle(title);
  navigationItem()->setTitle(title);
}
