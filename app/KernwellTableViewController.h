// KernwellTableViewController: the conventions every table screen of the application keeps.
// The table is grouped (unless a screen asks otherwise) and inset at the top by the anchored
// banner's height, so the first row starts below the banner; the screen's fixed name goes to
// the default analytics tracker when the view loads, and every appearance sends one screen
// view under that name. Screens do not reload their table on appearance unless they say so.
//
// Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/uikit/UITableViewController.h"

// The anchored banner's height on this device: 90 points on a model whose name begins with
// "iPad", else 50.
double kernwellBannerHeight();

// Sets the default tracker's screen name and sends one screen view; nothing without a
// default tracker.
void kernwellSetScreenName(const std::string& screenName);
void kernwellSendScreenView();

class KernwellTableViewController : public kw::UITableViewController {
 public:
  explicit KernwellTableViewController(std::string screenName,
                                       kw::UITableViewStyle style = kw::UITableViewStyle::Grouped);
  std::string className() const override { return "KernwellTableViewController"; }

  const std::string& screenName() const { return screenName_; }

  // The table, inset at the top by the banner's height.
  void loadView() override;
  // The base class's, then the screen name.
  void viewDidLoad() override;
  // The base class's, then one screen view.
  void viewWillAppear(bool animated) override;
  // Names this screen on the default tracker again and sends one screen view.
  void sendScreenView();

  // Sets the title and the navigation item's title.
  void setScreenTitle(const std::string& title);

 private:
  std::string screenName_;
};
