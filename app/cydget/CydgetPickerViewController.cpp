/*
 * Lists the widget names DataProvider reports as available, in one section. Tapping a name records
 * it as the picked widget and pops back to the screen that pushed this one. Every table method
 * re-reads availableCydgets() instead of caching it, so the row count, header, cells and selection
 * all use whatever the provider holds at that call. When the list is empty the section still shows
 * one row, and that row opens the package URL instead of picking.
 */
#include "app/cydget/CydgetPickerViewController.h"

#include "fontengine/DataProvider.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"

CydgetPickerViewController::CydgetPickerViewController()
    : KernwellTableViewController("Cydget - Cydget picker") {}

void CydgetPickerViewController::viewDidLoad() {
  KernwellTableViewController::viewDidLoad();
  setScreenTitle(kw::localized("TXT_PICK_A_CYDGET"));
}

int64_t CydgetPickerViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 1;
}

int64_t CydgetPickerViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t) {
  // There is always at least one row: 0 widgets give 1 row for the install prompt, and 3 widgets
  // give 3 rows.
  return std::max<int64_t>(
      1, static_cast<int64_t>(DataProvider::dataProvider()->availableCydgets().size()));
}

std::optional<std::string> CydgetPickerViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t) {
  // An empty list gets an empty header string instead of the localized title, since its only row
  // is the install prompt.
  if (DataProvider::dataProvider()->availableCydgets().empty()) return std::string();
  return kw::localized("TXT_AVAILABLE_CYDGETS");
}

std::shared_ptr<kw::UITableViewCell> CydgetPickerViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  auto cell = table->dequeueReusableCellWithIdentifier("CydgetCellIdentifier");
  if (!cell) {
    cell = std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Subtitle,
                                                 "CydgetCellIdentifier");
  }
  const auto& cydgets = DataProvider::dataProvider()->availableCydgets();
  if (cydgets.empty()) {
    cell->textLabel()->setText(kw::localized("TXT_INSTALL_KERNWELL_CYDGET"));
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
    return cell;
  }
  // A row index outside the list yields no cell.
  if (path.row < 0 || static_cast<size_t>(path.row) >= cydgets.size()) return nullptr;
  cell->textLabel()->setText(cydgets[static_cast<size_t>(path.row)]);
  return cell;
}

void CydgetPickerViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  auto provider = DataProvider::dataProvider();
  const auto& cydgets = provider->availableCydgets();
  // With no widgets the single row opens the package URL instead of storing a pick.
  if (cydgets.empty()) {
    kw::UIApplication::sharedApplication()->openURL(kCydgetPackageURL);
    return;
  }
  if (path.row < 0 || static_cast<size_t>(path.row) >= cydgets.size()) return;
  // The name is stored on the shared provider, and CydgetViewController reads it there when it
  // reloads on reappearing.
  provider->setPickedCydget(cydgets[static_cast<size_t>(path.row)]);
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}
