/*
 * Shows the Base entry as two sections: one auto-pair row and one row per style key, kStyleCount
 * in all. Rows are drawn and opened through the TweakModeEntryViewController helpers, with
 * "Default" as the word passed for the style rows.
 */
#include "app/tweakmode/BaseConfigViewController.h"

#include "app/tweakmode/TweakModeConfiguration.h"

namespace {

constexpr int64_t kAutoPairSection = 0;
constexpr int64_t kStylesSection = 1;
constexpr const char* kFallbackWord = "Default";

}  // namespace

BaseConfigViewController::BaseConfigViewController()
    : TweakModeEntryViewController("Tweak Mode - Base config", std::string(tweakmode::kBaseKey)) {}

int64_t BaseConfigViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 2;
}

int64_t BaseConfigViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kAutoPairSection) return 1;
  if (section == kStylesSection) return static_cast<int64_t>(tweakmode::kStyleCount);
  return 0;
}

std::shared_ptr<kw::UITableViewCell> BaseConfigViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kAutoPairSection) return path.row == 0 ? autoPairCell(table) : nullptr;
  // The row number is passed on as the style index; styleCell gets "Default" as the word to show
  // for a style without a font.
  if (path.section == kStylesSection) return styleCell(table, path.row, kFallbackWord);
  return nullptr;
}

void BaseConfigViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kAutoPairSection && path.row == 0) {
    pushAutoPair();
  } else if (path.section == kStylesSection) {
    pushFontChooserForStyleRow(path.row);
  }
  // Deselects after every tap, including taps on rows that open nothing.
  table->deselectRowAtIndexPath(path, false);
}
