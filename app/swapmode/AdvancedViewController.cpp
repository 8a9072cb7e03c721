/*
 * Shows the four Latin slots of the pending configuration beside the applied ones, and applies
 * them. Each slot row reads both arrays by index through valueAt, which gives "" past either
 * array's end. Tapping a slot row pushes an AdvancedDetailViewController for that slot, which
 * edits the DataProvider's shared pending array. Reloading in viewWillAppear makes the rows show
 * that edit on return. The apply row pads and masks the same shared array, then hands it to the
 * installer.
 */
#include "app/swapmode/AdvancedViewController.h"

#include <array>

#include "app/swapmode/AdvancedDetailViewController.h"
#include "fontengine/DataProvider.h"
#include "fontengine/FontModel.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kSlotCellIdentifier = "FontLocationCellIdentifier";
constexpr const char* kApplyCellIdentifier = "ApplyFontCellIdentifier";

constexpr int64_t kSlotsSection = 0;
constexpr int64_t kApplySection = 1;
// Rows 0 to 3 of section 0 and the slot indexes they edit are the same numbers, and this count
// also bounds which detail screens can be pushed.
constexpr int64_t kLatinSlotCount = 4;

std::string valueAt(const std::vector<std::string>& config, int64_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= config.size()) return {};
  return config[static_cast<size_t>(slot)];
}

}  // namespace

AdvancedViewController::AdvancedViewController()
    : KernwellTableViewController("Swap Mode - Advanced") {
  setScreenTitle(kw::localized("TXT_ADVANCED"));
}

std::string AdvancedViewController::getViewTitleFromIndexRow(int64_t row) const {
  switch (row) {
    case 0:
      return kw::localized("TXT_CAMERA");
    case 1:
      return "iBooks";
    case 2:
      return kw::localized("TXT_KEYBOARD");
    case 3:
      return kw::localized("TXT_SYSTEM");
    default:
      return {};
  }
}

void AdvancedViewController::viewWillAppear(bool animated) {
  kw::UITableViewController::viewWillAppear(animated);
  tableView()->reloadData();
  sendScreenView();
}

int64_t AdvancedViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 2;
}

int64_t AdvancedViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kSlotsSection) return kLatinSlotCount;
  if (section == kApplySection) return 1;
  return 0;
}

std::shared_ptr<kw::UITableViewCell> AdvancedViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kSlotsSection) return slotCell(table, path.row);
  if (path.section == kApplySection) return applyCell(table);
  return nullptr;
}

std::shared_ptr<kw::UITableViewCell> AdvancedViewController::slotCell(
    const std::shared_ptr<kw::UITableView>& table, int64_t row) {
  auto cell = table->dequeueReusableCellWithIdentifier(kSlotCellIdentifier);
  if (!cell) {
    cell = std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Subtitle,
                                                 kSlotCellIdentifier);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  }
  const std::string applied =
      valueAt(PersistentDataManager::persistentDataManager()->appliedConfig(), row);
  std::string shown = valueAt(DataProvider::dataProvider()->configToBeApplied(), row);
  // A pending skip shows the applied font, which then matches and is drawn gray. For example,
  // pending skip with applied X shows X in gray, while pending Y with applied X shows Y in blue.
  if (shown == fontengine::kSkip) shown = applied;
  cell->textLabel()->setText(getViewTitleFromIndexRow(row));
  cell->detailTextLabel()->setText(shown);
  // A pending choice that differs from what is applied shows in blue.
  cell->detailTextLabel()->setTextColor(shown == applied ? kw::UIColor::darkGrayColor()
                                                         : kw::UIColor::blueColor());
  return cell;
}

std::shared_ptr<kw::UITableViewCell> AdvancedViewController::applyCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = table->dequeueReusableCellWithIdentifier(kApplyCellIdentifier);
  if (!cell) {
    cell = std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Default,
                                                 kApplyCellIdentifier);
    // Alignment and accessory are set only when the cell is created; a dequeued cell with this
    // identifier already has them.
    cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Center);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::None);
  }
  cell->textLabel()->setText(kw::localized("TXT_APPLY_RESPRING"));
  return cell;
}

void AdvancedViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  // The row is range-checked before the cast to unsigned, so a negative row never becomes a huge
  // slot index.
  if (path.section == kSlotsSection && path.row >= 0 && path.row < kLatinSlotCount) {
    auto detail = std::make_shared<AdvancedDetailViewController>(static_cast<uint64_t>(path.row));
    // The detail screen's constructor sets no title, so it takes the title of the row that opened
    // it.
    detail->setScreenTitle(getViewTitleFromIndexRow(path.row));
    if (auto navigation = navigationController()) navigation->pushViewController(detail, true);
  } else if (path.section == kApplySection) {
    applyLatinSlots();
  }
  // Every tap, in either section, ends with the row deselected without animation.
  table->deselectRowAtIndexPath(path, false);
}

void AdvancedViewController::applyLatinSlots() {
  std::vector<std::string>& pending = DataProvider::dataProvider()->configToBeApplied();
  // A pending array that is not whole would be refused by the installer; missing Latin slots
  // stay "skip", which the installer leaves unchanged.
  pending.resize(fontengine::kSlotCount, std::string(fontengine::kSkip));
  // Slots from 4 up are reset to skip, so this apply changes only Latin slots. Because the array
  // is shared, any choice another script screen left in it, such as slot 9 from the Emoji screen,
  // is overwritten here before the installer sees it.
  for (size_t slot = kLatinSlotCount; slot < pending.size(); ++slot) {
    pending[slot] = fontengine::kSkip;
  }
  // The array is passed after padding and masking, and the Latin entries are left as they are
  // after the call.
  FontsInstallerManager::fontsInstallerManager()->applyFontsArray(pending, false);
}
