/*
 * Lists the extras whose fonts Tweak Mode sets, currently one localized keyboard row, and pushes
 * an ExtraConfigViewController for kKeyboardKey when it is tapped. isKeyboardRow is the one test
 * used by both the cell and the selection, so they agree on which path is that row.
 */
#include "app/tweakmode/ExtrasListViewController.h"

#include "app/tweakmode/ExtraConfigViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kCellIdentifier = "ExtraCell";

bool isKeyboardRow(const kw::NSIndexPath& path) {
  return path.section == 0 && path.row == 0;
}

}  // namespace

ExtrasListViewController::ExtrasListViewController()
    : KernwellTableViewController("Tweak Mode - Extras config") {}

void ExtrasListViewController::viewWillAppear(bool animated) {
  KernwellTableViewController::viewWillAppear(animated);
  // Reloads after the base class's work each time the screen appears, so the row is rebuilt when
  // the user comes back from the keyboard entry.
  tableView()->reloadData();
}

int64_t ExtrasListViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  return section == 0 ? 1 : 0;
}

std::shared_ptr<kw::UITableViewCell> ExtrasListViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (!isKeyboardRow(path)) return nullptr;
  auto cell = tweakmode::reusableCell(table, kCellIdentifier, kw::UITableViewCellStyle::Default);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText(kw::localized("TXT_KEYBOARD"));
  return cell;
}

void ExtrasListViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (isKeyboardRow(path)) {
    auto screen = std::make_shared<ExtraConfigViewController>(std::string(tweakmode::kKeyboardKey));
    screen->setScreenTitle(kw::localized("TXT_KEYBOARD"));
    // Without a navigation controller the new screen is built and dropped, and nothing is shown.
    if (auto navigation = navigationController()) navigation->pushViewController(screen, true);
  }
  table->deselectRowAtIndexPath(path, false);
}
