/*
 * Drives the table screen of one script in Swap Mode. Section kRestoreSection always has one
 * restore row; kFontsSection has one row per catalogue font, or a single install row when the list
 * is empty. Each call re-reads the font list through the member-function pointer in script_.fonts,
 * and re-reads the check marks from the persisted applied configuration, so nothing is cached
 * between draws. A selection becomes a value, either the backup name or a font name.
 * applyToScriptSlots writes that value into the provider's pending configuration and passes it to
 * the installer; the detail button goes to showPreviewOfFont instead.
 */
#include "app/swapmode/SwapModeScriptViewController.h"

#include <algorithm>

#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/FontModel.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kRestoreCellIdentifier = "RestoreOriginalCellIdentifier";
constexpr const char* kInstallFontCellIdentifier = "InstallFontCellIdentifier";
constexpr const char* kFontCellIdentifier = "FontCellIdentifier";

constexpr int64_t kRestoreSection = 0;
constexpr int64_t kFontsSection = 1;

// Dequeues a cell for `identifier`, or builds one with `style`. The style only affects newly built
// cells, so each identifier here is always paired with one style.
std::shared_ptr<kw::UITableViewCell> reusableCell(const std::shared_ptr<kw::UITableView>& table,
                                                  const std::string& identifier,
                                                  kw::UITableViewCellStyle style) {
  if (auto cell = table->dequeueReusableCellWithIdentifier(identifier)) return cell;
  return std::make_shared<kw::UITableViewCell>(style, identifier);
}

}  // namespace

SwapModeScriptViewController::SwapModeScriptViewController(SwapModeScript script)
    : KernwellTableViewController(script.screenName), script_(std::move(script)) {
  setScreenTitle(kw::localized(script_.titleKey));
}

const FontList& SwapModeScriptViewController::fonts() const {
  // Dereferences the provider singleton and calls the script's accessor on it through the pointer
  // to member. The list returned is owned by the provider, not by this screen.
  return (*DataProvider::dataProvider().*script_.fonts)();
}

int64_t SwapModeScriptViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  return 2;
}

int64_t SwapModeScriptViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kRestoreSection) return 1;
  // Returns at least one row so the install row has a place when the list is empty: 0 fonts give 1
  // row, 3 fonts give 3.
  if (section == kFontsSection) return std::max<int64_t>(1, static_cast<int64_t>(fonts().size()));
  return 0;
}

std::shared_ptr<kw::UITableViewCell> SwapModeScriptViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kRestoreSection) return restoreCell(table);
  const FontList& list = fonts();
  // Every section except restore reaches this point; with no fonts, the only row it has is the
  // install row.
  if (list.empty()) return installFontCell(table);
  // A row outside the list gets no cell rather than an out-of-bounds read.
  if (path.row < 0 || static_cast<size_t>(path.row) >= list.size()) return nullptr;
  return fontCell(table, *list[static_cast<size_t>(path.row)]);
}

std::shared_ptr<kw::UITableViewCell> SwapModeScriptViewController::restoreCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = reusableCell(table, kRestoreCellIdentifier, kw::UITableViewCellStyle::Default);
  // Alignment, accessory and text are set on every call, since a dequeued cell may come back with
  // any state.
  cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Center);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::None);
  cell->textLabel()->setText(kw::localized("TXT_RESTORE_KERNWELL_BACKUP"));
  return cell;
}

std::shared_ptr<kw::UITableViewCell> SwapModeScriptViewController::installFontCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = reusableCell(table, kInstallFontCellIdentifier, kw::UITableViewCellStyle::Subtitle);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText(kw::localized("TXT_INSTALL_FONT"));
  return cell;
}

std::shared_ptr<kw::UITableViewCell> SwapModeScriptViewController::fontCell(
    const std::shared_ptr<kw::UITableView>& table, const Font& font) {
  auto cell = reusableCell(table, kFontCellIdentifier, kw::UITableViewCellStyle::Default);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DetailButton);
  cell->textLabel()->setText(font.name());
  // A reused cell must lose the check mark of the font it showed before.
  cell->imageView()->setImage(isApplied(font.name()) ? kw::UIImage::imageNamed("checkmark")
                                                     : nullptr);
  return cell;
}

// Checks the font if any of the script's checkSlots holds its name in the applied configuration;
// slots past the configuration's end are skipped. Example: with checkSlots {4, 5}, "Ming" stored
// in entry 5 is true.
bool SwapModeScriptViewController::isApplied(const std::string& fontName) const {
  const auto& applied = PersistentDataManager::persistentDataManager()->appliedConfig();
  return std::any_of(script_.checkSlots.begin(), script_.checkSlots.end(), [&](size_t slot) {
    return slot < applied.size() && applied[slot] == fontName;
  });
}

void SwapModeScriptViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  const FontList& list = fonts();
  // Returns when the list is empty, which means the row is the install row and has no font to
  // preview.
  if (path.section != kFontsSection || path.row < 0 ||
      static_cast<size_t>(path.row) >= list.size()) {
    return;
  }
  showPreviewOfFont(list[static_cast<size_t>(path.row)]);
}

void SwapModeScriptViewController::showPreviewOfFont(const std::shared_ptr<Font>& font) {
  auto preview = std::make_shared<FontPreviewWebViewController>();
  preview->setFontType(static_cast<int64_t>(script_.fontType));
  preview->setFontName(font->name());
  // Without a navigation controller the preview is built but never shown.
  if (auto navigation = navigationController()) navigation->pushViewController(preview, true);
}

void SwapModeScriptViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  const FontList& list = fonts();
  if (list.empty() && path.section == kFontsSection) {
    // Only the install row leads to the package manager: the restore row keeps restoring, so
    // a script whose user fonts are gone can still get its stock font back.
    kw::UIApplication::sharedApplication()->openURL(kPackageManagerURL);
    return;
  }
  if (path.section == kRestoreSection) {
    // The restore row writes the backup marker into the script's slots, just as a font row writes
    // its font name.
    applyToScriptSlots(std::string(fontengine::kKernwellBackup));
  } else if (path.section == kFontsSection && path.row >= 0 &&
             static_cast<size_t>(path.row) < list.size()) {
    applyToScriptSlots(list[static_cast<size_t>(path.row)]->name());
  }
  // Deselects without animation once the value has been handed to the installer.
  table->deselectRowAtIndexPath(path, false);
}

void SwapModeScriptViewController::applyToScriptSlots(const std::string& value) {
  auto provider = DataProvider::dataProvider();
  std::vector<std::string>& pending = provider->configToBeApplied();
  // Resizing keeps old entries, but the loop below overwrites every slot, so values left pending
  // for other slots become kSkip. Example: slots {1} give kSkip, value, then kSkip in every
  // remaining slot.
  pending.resize(fontengine::kSlotCount);
  for (size_t slot = 0; slot < pending.size(); ++slot) {
    bool inScript =
        std::find(script_.slots.begin(), script_.slots.end(), slot) != script_.slots.end();
    pending[slot] = inScript ? value : std::string(fontengine::kSkip);
  }
  // The installer receives the provider's pending vector itself, together with the script's flag
  // for optional missing files.
  FontsInstallerManager::fontsInstallerManager()->applyFontsArray(
      pending, script_.suppressOptionalMissingFilesErrors);
}
