/*
 * Lists the lock-screen fonts DataProvider offers, one row each, in a single section. Tapping a
 * font stores it as the picked lock-screen font and pops back. A row's detail button instead
 * pushes a preview of that font. Every method re-reads the list through lockscreenFonts(). fontAt
 * maps a row to a font and returns null for rows outside the list, so each caller can stop there.
 * An empty list shows one install row that opens the package manager URL.
 */
#include "app/cydget/FontPickerViewController.h"

#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kPackageManagerURL = "cydia://";

const FontList& lockscreenFonts() {
  return DataProvider::dataProvider()->availableLockscreenFonts();
}

// Maps a row index to a font. A negative or too-large row gives null; for example, row 3 of a
// three-font list is out of range.
std::shared_ptr<Font> fontAt(const kw::NSIndexPath& path) {
  const FontList& fonts = lockscreenFonts();
  if (path.row < 0 || static_cast<size_t>(path.row) >= fonts.size()) return nullptr;
  return fonts[static_cast<size_t>(path.row)];
}

// Both identifiers in this file use the Subtitle style, so a reused cell has that style too.
std::shared_ptr<kw::UITableViewCell> subtitleCell(const std::shared_ptr<kw::UITableView>& table,
                                                  const std::string& identifier) {
  if (auto cell = table->dequeueReusableCellWithIdentifier(identifier)) return cell;
  return std::make_shared<kw::UITableViewCell>(kw::UITableViewCellStyle::Subtitle, identifier);
}

}  // namespace

FontPickerViewController::FontPickerViewController()
    : KernwellTableViewController("Cydget - Font picker") {}

void FontPickerViewController::viewDidLoad() {
  KernwellTableViewController::viewDidLoad();
  setScreenTitle(kw::localized("TXT_PICK_A_FONT"));
}

int64_t FontPickerViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 1;
}

int64_t FontPickerViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t) {
  // There is never fewer than one row, so an empty list still gets its install row.
  return std::max<int64_t>(1, static_cast<int64_t>(lockscreenFonts().size()));
}

std::optional<std::string> FontPickerViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t) {
  // The header title stays even when the list is empty, unlike in the widget picker.
  return kw::localized("TXT_AVAILABLE_FONTS");
}

std::shared_ptr<kw::UITableViewCell> FontPickerViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (lockscreenFonts().empty()) {
    auto cell = subtitleCell(table, "InstallFontCellIdentifier");
    cell->textLabel()->setText(kw::localized("TXT_INSTALL_FONT"));
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
    return cell;
  }
  auto font = fontAt(path);
  if (!font) return nullptr;
  auto cell = subtitleCell(table, "FontCellIdentifier");
  cell->textLabel()->setText(font->displayName());
  // DetailButton gives the row the accessory that triggers the preview handler below.
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DetailButton);
  return cell;
}

void FontPickerViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  if (lockscreenFonts().empty()) {
    kw::UIApplication::sharedApplication()->openURL(kPackageManagerURL);
    return;
  }
  auto font = fontAt(path);
  if (!font) return;
  DataProvider::dataProvider()->setPickedLockscreenFont(font);
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

// This handler has no empty-list check. On an empty list, fontAt finds nothing at row 0 and the
// tap does nothing.
void FontPickerViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  auto font = fontAt(path);
  if (!font) return;
  auto preview = std::make_shared<FontPreviewWebViewController>();
  // The preview is given the font's type as an integer and its name, not the Font object.
  preview->setFontType(static_cast<int64_t>(font->type()));
  preview->setFontName(font->name());
  if (auto navigation = navigationController()) navigation->pushViewController(preview, true);
}
