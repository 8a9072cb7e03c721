// UITableViewController: a controller whose view is a table, and that table's data source
// and delegate. The first viewWillAppear: loads the table's data; later ones clear the
// selection (when clearsSelectionOnViewWillAppear) without reloading, as the platform does.
// Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

namespace kw {

class UITableViewController : public UIViewController,
                              public UITableViewDataSource,
                              public UITableViewDelegate {
 public:
  explicit UITableViewController(UITableViewStyle style = UITableViewStyle::Plain);
  std::string className() const override { return "UITableViewController"; }

  // The table (the view, loaded on first use).
  std::shared_ptr<UITableView> tableView();
  void setTableView(std::shared_ptr<UITableView> table);
  UITableViewStyle tableViewStyle() const { return style_; }
  bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
  void setClearsSelectionOnViewWillAppear(bool clears) { clearsSelection_ = clears; }

  void loadView() override;
  void viewWillAppear(bool animated) override;

  // An empty table unless the subclass says otherwise.
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, int64_t) override {
    return 0;
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>&, const NSIndexPath&) override {
    return nullptr;
  }

 private:
  UITableViewStyle style_;
  bool clearsSelection_ = true;
};

}  // namespace kw
