// SwapModeViewController: the root of the Swap Mode tab, a menu of the scripts whose system
// fonts can be replaced. Section 0 holds the Basic and Advanced screens of the Latin slots,
// section 1 the Emoji screen and section 2 the other scripts; each row pushes its screen.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/KernwellTableViewController.h"

class SwapModeViewController : public KernwellTableViewController {
 public:
  // initWithTabBar: titled "Swap Mode", tab bar item tag 2 with the image "char_S".
  SwapModeViewController();
  std::string className() const override { return "SwapModeViewController"; }

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
