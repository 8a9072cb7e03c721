/*
 * Lays out one application's entry as three sections: a single "Included" row, a single auto-pair
 * row and kStyleCount style rows. Style rows name "Base" when unset. The cells and pushed screens
 * come from the shared entry base class. Selecting the auto-pair row or a style row pushes a
 * chooser; the Included row pushes nothing.
 */
#include "app/tweakmode/AppConfigViewController.h"

#include "app/tweakmode/TweakModeConfiguration.h"

namespace {

constexpr int64_t kIncludedSection = 0;
constexpr int64_t kAutoPairSection = 1;
constexpr int64_t kStylesSection = 2;
constexpr const char* kFallbackWord = "Base";

}  // namespace

AppConfigViewController::AppConfigViewController(std::string configKey)
    : TweakModeEntryViewController("Tweak Mode - App config", std::move(configKey)) {}

int64_t AppConfigViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 3;
}

int64_t AppConfigViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kIncludedSection || section == kAutoPairSection) return 1;
  if (section == kStylesSection) return static_cast<int64_t>(tweakmode::kStyleCount);
  return 0;
}

std::shared_ptr<kw::UITableViewCell> AppConfigViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kIncludedSection) return path.row == 0 ? includedCell(table) : nullptr;
  if (path.section == kAutoPairSection) return path.row == 0 ? autoPairCell(table) : nullptr;
  // The style row index doubles as the style's index.
  if (path.section == kStylesSection) return styleCell(table, path.row, kFallbackWord);
  return nullptr;
}

void AppConfigViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kAutoPairSection && path.row == 0) {
    pushAutoPair();
  } else if (path.section == kStylesSection) {
    pushFontChooserForStyleRow(path.row);
  }
  // Every selection is cleared without animation, the Included row's too.
  table->deselectRowAtIndexPath(path, false);
}
