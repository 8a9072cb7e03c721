// AdvancedViewController: the four Latin slots one by one. Each slot row shows the slot's
// pending font (or the applied one while nothing is pending), in blue while it differs from
// what is applied, and opens the slot's detail screen; the apply row hands the four slots,
// with every other slot "skip", to the installer.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/KernwellTableViewController.h"

class AdvancedViewController : public KernwellTableViewController {
 public:
  AdvancedViewController();
  std::string className() const override { return "AdvancedViewController"; }

  // The title of slot row `row` (0 Camera, 1 iBooks, 2 Keyboard, 3 System); "" for any other.
  std::string getViewTitleFromIndexRow(int64_t row) const;

  // The base class's, then the table is reloaded (a detail screen may have changed a slot),
  // then the screen view is sent.
  void viewWillAppear(bool animated) override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

 private:
  std::shared_ptr<kw::UITableViewCell> slotCell(const std::shared_ptr<kw::UITableView>& table,
                                                int64_t row);
  std::shared_ptr<kw::UITableViewCell> applyCell(const std::shared_ptr<kw::UITableView>& table);
  void applyLatinSlots();
};
