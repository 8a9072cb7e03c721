/*
 * Lets the user pick the font of one Latin slot in the pending configuration. The slot index,
 * fixed at construction, picks an entry in two places: the persisted applied configuration, read
 * for section 0, and the DataProvider's shared pending array, written when a row is chosen.
 * Section 1 reads the available fonts afresh on every call, so row counts and cells follow the
 * same current list. A choice writes the pending slot and pops back to the Advanced screen, which
 * reloads; the detail button instead pushes a web preview of that row's font.
 */
#include "app/swapmode/AdvancedDetailViewController.h"

#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/DataProvider.h"
#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UINavigationController.h"

namespace {

// Two identifiers keep the two cell styles apart: a Default cell for the applied font and a
// Subtitle cell with a detail button for the list. A dequeued cell therefore always has the style
// its section needs.
constexpr const char* kCurrentFontCellIdentifier = "CurrentFontCellIdentifier";
constexpr const char* kFontCellIdentifier = "FontCellIdentifier";

constexpr int64_t kCurrentFontSection = 0;

const FontList& latinFonts() {
  return DataProvider::dataProvider()->availableFonts();
}

// Gives null for a row outside the current list (row 5 of a five-font list, or any negative row),
// and every caller treats null as nothing to show or do.
std::shared_ptr<Font> latinFontAt(int64_t row) {
  const FontList& fonts = latinFonts();
  if (row < 0 || static_cast<size_t>(row) >= fonts.size()) return nullptr;
  return fonts[static_cast<size_t>(row)];
}

}  // namespace

AdvancedDetailViewController::AdvancedDetailViewController(uint64_t fontArrayIndex)
    : KernwellTableViewController("Swap Mode - Advanced - Detail"),
      currentFontArrayIndex_(static_cast<int64_t>(fontArrayIndex)) {}

std::string AdvancedDetailViewController::appliedValue() const {
  const auto& applied = PersistentDataManager::persistentDataManager()->appliedConfig();
  if (currentFontArrayIndex_ < 0 || static_cast<size_t>(currentFontArrayIndex_) >= applied.size()) {
    return {};
  }
  return applied[static_cast<size_t>(currentFontArrayIndex_)];
}

void AdvancedDetailViewController::setPendingValue(const std::string& value) {
  std::vector<std::string>& pending = DataProvider::dataProvider()->configToBeApplied();
  // Only slots 0 to 3 are written. Before the write the array is padded with skip entries up to
  // the full slot count, so writing slot 3 into an empty array gives skip, skip, skip, the value,
  // then skips.
  if (currentFontArrayIndex_ < 0 || currentFontArrayIndex_ >= 4) return;
  pending.resize(fontengine::kSlotCount, std::string(fontengine::kSkip));
  pending[static_cast<size_t>(currentFontArrayIndex_)] = value;
}

int64_t AdvancedDetailViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 2;
}

int64_t AdvancedDetailViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kCurrentFontSection) return 1;
  return static_cast<int64_t>(latinFonts().size());
}

std::optional<std::string> AdvancedDetailViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == 0) return kw::localized("TXT_CURRENT_FONT");
  if (section == 1) return kw::localized("TXT_AVAILABLE_FONTS");
  return std::string();
}

std::shared_ptr<kw::UITableViewCell> AdvancedDetailViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kCurrentFontSection) {
    auto cell = table->dequeueReusableCellWithIdentifier(kCurrentFontCellIdentifier);
    if (!cell) {
      cell = std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Default,
                                                   kCurrentFontCellIdentifier);
    }
    cell->textLabel()->setText(appliedValue());
    return cell;
  }
  auto font = latinFontAt(path.row);
  if (!font) return nullptr;
  auto cell = table->dequeueReusableCellWithIdentifier(kFontCellIdentifier);
  if (!cell) {
    cell = std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Subtitle,
                                                 kFontCellIdentifier);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DetailButton);
  }
  cell->textLabel()->setText(font->name());
  return cell;
}

void AdvancedDetailViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  if (path.section == kCurrentFontSection) {
    // The current-font row copies the applied value back into the pending slot, which undoes any
    // pending choice for this slot.
    setPendingValue(appliedValue());
  } else if (auto font = latinFontAt(path.row)) {
    setPendingValue(font->name());
  } else {
    // A row with no font leaves the pending array alone and the screen stays open.
    return;
  }
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

void AdvancedDetailViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  // Section 0 rows never open a preview, even if a tap reaches here.
  auto font = path.section == kCurrentFontSection ? nullptr : latinFontAt(path.row);
  if (!font) return;
  auto preview = std::make_shared<FontPreviewWebViewController>();
  // The list comes from the same DataProvider list that the Basic script screen uses, so the
  // preview gets the basic type.
  preview->setFontType(fontengine::kFontTypeBasic);
  preview->setFontName(font->name());
  if (auto navigation = navigationController()) navigation->pushViewController(preview, true);
}
