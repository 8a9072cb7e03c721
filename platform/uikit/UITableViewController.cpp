/*
 * Supplies the table controller's view and how it appears. loadView builds a screen-sized table
 * and wires this controller in as its data source and delegate. viewWillAppear loads the table's
 * data on the first appearance and deselects the selected row on later ones.
 */
#include "platform/uikit/UITableViewController.h"

#include "platform/uikit/UIScreen.h"

namespace kw {

UITableViewController::UITableViewController(UITableViewStyle style) : style_(style) {}

std::shared_ptr<UITableView> UITableViewController::tableView() {
  return std::dynamic_pointer_cast<UITableView>(view());
}

void UITableViewController::setTableView(std::shared_ptr<UITableView> table) {
  setView(std::move(table));
}

void UITableViewController::loadView() {
  auto table = std::make_shared<UITableView>(UIScreen::mainScreen()->bounds(), style_);
  table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // weak_from_this gives an empty pointer when no shared_ptr owns the controller, and both casts
  // then pass nullptr.
  auto self = weak_from_this().lock();
  table->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(self));
  table->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(self));
  setView(std::move(table));
}

void UITableViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  auto table = tableView();
  if (!table) return;
  if (!table->hasLoadedData()) {
    table->reloadData();
  } else if (clearsSelection_) {
    if (auto selected = table->indexPathForSelectedRow()) {
      table->deselectRowAtIndexPath(*selected, animated);
    }
  }
}

}  // namespace kw
