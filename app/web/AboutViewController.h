// AboutViewController: the application's version (the bundle's "CFBundleVersion"), the
// credit for the application icon (which opens the designer's page outside the
// application) and the credits of the twelve translations.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/KernwellTableViewController.h"

inline constexpr const char* kIconDesignerPageURL = "https://twitter.com/kernwell_icons";

class AboutViewController : public KernwellTableViewController {
 public:
  AboutViewController();
  std::string className() const override { return "AboutViewController"; }

  // Titles the navigation item with "TXT_ABOUT".
  void viewDidLoad() override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  // Only the icon credit acts; no row is deselected.
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
};
