// ExtrasListViewController: the parts of the system beside applications whose fonts Tweak
// Mode sets; for now only the keyboard, whose row opens the "Keyboard" entry.
// Main thread only.
#pragma once

#include "app/KernwellTableViewController.h"

class ExtrasListViewController : public KernwellTableViewController {
 public:
  ExtrasListViewController();
  std::string className() const override { return "ExtrasListViewController"; }

  // The base class's, then the table again.
  void viewWillAppear(bool animated) override;

  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
