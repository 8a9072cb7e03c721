/*
 * Shows one extra's entry, keyed by the configKey passed in, as two one-row sections: the included
 * switch and the value cell for the Font key, which is given the word "Base". Only the Font row
 * reacts to a tap, by opening the font chooser through TweakModeEntryViewController.
 */
#include "app/tweakmode/ExtraConfigViewController.h"

#include "app/tweakmode/TweakModeConfiguration.h"

namespace {

constexpr int64_t kIncludedSection = 0;
constexpr int64_t kFontSection = 1;
constexpr const char* kFallbackWord = "Base";

}  // namespace

ExtraConfigViewController::ExtraConfigViewController(std::string configKey)
    : TweakModeEntryViewController("Tweak Mode - Extra config", std::move(configKey)) {}

int64_t ExtraConfigViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 2;
}

int64_t ExtraConfigViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  return section == kIncludedSection || section == kFontSection ? 1 : 0;
}

std::shared_ptr<kw::UITableViewCell> ExtraConfigViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  // Both sections have a single row, so any other row yields no cell.
  if (path.row != 0) return nullptr;
  if (path.section == kIncludedSection) return includedCell(table);
  if (path.section == kFontSection) {
    return valueCell(table, std::string(tweakmode::kFontKey), tweakmode::kFontKey, kFallbackWord);
  }
  return nullptr;
}

void ExtraConfigViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  // A tap on the included row only deselects.
  if (path.section == kFontSection && path.row == 0) {
    pushFontChooser(std::string(tweakmode::kFontKey), std::string(tweakmode::kFontKey));
  }
  table->deselectRowAtIndexPath(path, false);
}
