// AppsListViewController: the installed applications offered by Tweak Mode (the system
// applications it knows and every user application whose identifier can be a configuration
// key), by display name; a row opens the application's entry. The list does not change while the
// application runs, so the table is not reloaded on appearance. Main thread only.
#pragma once

#include "app/KernwellTableViewController.h"
#include "fontengine/DataProvider.h"

class AppsListViewController : public KernwellTableViewController {
 public:
  AppsListViewController();
  std::string className() const override { return "AppsListViewController"; }

  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

 private:
  std::shared_ptr<App> appAt(const kw::NSIndexPath& path) const;

  AppList apps_;
};
