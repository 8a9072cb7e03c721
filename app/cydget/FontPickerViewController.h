// FontPickerViewController: the user fonts a lock-screen widget can use. Selecting one makes
// it the picked lock-screen font and goes back; its info button opens the font's preview.
// With no font installed the single row opens the package manager.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/KernwellTableViewController.h"

class FontPickerViewController : public KernwellTableViewController {
 public:
  FontPickerViewController();
  std::string className() const override { return "FontPickerViewController"; }

  // Titles the screen with "TXT_PICK_A_FONT".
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
  void tableViewAccessoryButtonTappedForRowWithIndexPath(const std::shared_ptr<kw::UITableView>&,
                                                         const kw::NSIndexPath& path) override;
};
