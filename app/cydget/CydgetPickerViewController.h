// CydgetPickerViewController: the installed lock-screen widgets that carry the marker pair.
// Selecting one makes it the picked widget and goes back; with none installed the single row
// leads to the widget's package in the package manager.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/KernwellTableViewController.h"

// The package manager's page of the lock-screen widget package.
inline constexpr const char* kCydgetPackageURL = "cydia://package/com.kernwell.lockcydget";

class CydgetPickerViewController : public KernwellTableViewController {
 public:
  CydgetPickerViewController();
  std::string className() const override { return "CydgetPickerViewController"; }

  // Titles the screen with "TXT_PICK_A_CYDGET".
  void viewDidLoad() override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
