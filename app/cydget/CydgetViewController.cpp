/*
 * Drives a three-row screen that applies a font to a lock-screen widget. The widget and font rows
 * push pickers that write their choices into DataProvider, and viewWillAppear reloads the table so
 * the rows show those choices on return. Save persists the widget name first. setFontInCydget then
 * checks both picks and the widget folder, rewrites each .htm or .html file through
 * rewriteWidgetFile, and shows exactly one alert. rewriteWidgetFile decodes a file, splices the
 * font source between its markers and writes back only changed text. It adds each file's complete
 * marker pairs to a shared total, so the caller can tell a widget with no markers from one already
 * up to date.
 */
#include "app/cydget/CydgetViewController.h"

#include "app/cydget/CydgetPickerViewController.h"
#include "app/cydget/FontPickerViewController.h"
#include "app/cydget/WidgetHtml.h"
#include "fontengine/DataProvider.h"
#include "fontengine/Font.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr const char* kAlertTitle = "Kernwell";

// Section indices. Each section has exactly one row, so the section alone identifies the tapped
// row.
constexpr int64_t kCydgetSection = 0;
constexpr int64_t kFontSection = 1;
constexpr int64_t kSaveSection = 2;

// Reuses a queued cell for `identifier` or makes a new one in `style`. A reused cell keeps the
// style it was made with, and each identifier in this file is always passed the same style.
std::shared_ptr<kw::UITableViewCell> reusableCell(const std::shared_ptr<kw::UITableView>& table,
                                                  const std::string& identifier,
                                                  kw::UITableViewCellStyle style) {
  if (auto cell = table->dequeueReusableCellWithIdentifier(identifier)) return cell;
  return std::make_shared<kw::UITableViewCell>(style, identifier);
}

// The suffix match is case-sensitive, so "page.HTML" is skipped.
bool isWidgetHtmlFile(const std::string& name) {
  return name.ends_with(".htm") || name.ends_with(".html");
}

enum class FileOutcome { Unchanged, Written, ReadFailed, WriteFailed };

// Puts `source` between the marker pairs of one widget file; counts its complete pairs.
FileOutcome rewriteWidgetFile(const std::string& path, const std::string& source,
                              size_t& completePairs) {
  auto bytes = kw::FileManager::contentsAtPath(path);
  if (!bytes) return FileOutcome::ReadFailed;
  auto text = decodeWidgetText(bytes.value());
  if (!text) return FileOutcome::ReadFailed;
  WidgetSplice splice = spliceWidgetFontSource(text->text, source);
  // Pairs are counted before the unchanged check, so a file that already names the font still adds
  // to the caller's total.
  completePairs += splice.completePairs;
  if (!splice.changed) return FileOutcome::Unchanged;
  text->text = std::move(splice.text);
  // The text is encoded back in the encoding and byte-order mark it was read with.
  if (!kw::FileManager::writeAtomically(path, encodeWidgetText(*text)).ok()) {
    return FileOutcome::WriteFailed;
  }
  return FileOutcome::Written;
}

}  // namespace

CydgetViewController::CydgetViewController() : KernwellTableViewController("Cydget") {
  setScreenTitle("Cydget");
  tabBarItem()->setTag(4);
  tabBarItem()->setImage(kw::UIImage::imageNamed("char_C"));
}

void CydgetViewController::viewWillAppear(bool animated) {
  // The picks change on the pickers; the rows show them anew before the screen view.
  tableView()->reloadData();
  KernwellTableViewController::viewWillAppear(animated);
}

int64_t CydgetViewController::numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) {
  return 3;
}

int64_t CydgetViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t) {
  return 1;
}

std::shared_ptr<kw::UITableViewCell> CydgetViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  auto provider = DataProvider::dataProvider();
  switch (path.section) {
    case kCydgetSection: {
      auto cell = reusableCell(table, "CydgetCellIdentifier", kw::UITableViewCellStyle::Value1);
      cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Left);
      cell->textLabel()->setText("Cydget");
      // When nothing is picked yet, the persisted pick is loaded into the provider so the row
      // shows the widget saved on an earlier run.
      if (!provider->pickedCydget()) {
        provider->setPickedCydget(PersistentDataManager::persistentDataManager()->pickedCydget());
      }
      cell->detailTextLabel()->setText(*provider->pickedCydget());
      cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
      return cell;
    }
    case kFontSection: {
      auto cell = reusableCell(table, "FontCellIdentifier", kw::UITableViewCellStyle::Value1);
      cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Left);
      cell->textLabel()->setText(kw::localized("TXT_FONT"));
      const auto& font = provider->pickedLockscreenFont();
      // With no picked font the detail text is empty.
      cell->detailTextLabel()->setText(font ? font->displayName() : "");
      cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
      return cell;
    }
    case kSaveSection: {
      auto cell = reusableCell(table, "SaveCellIdentifier", kw::UITableViewCellStyle::Default);
      cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Center);
      cell->textLabel()->setText(kw::localized("TXT_SAVE"));
      cell->setAccessoryType(kw::UITableViewCellAccessoryType::None);
      return cell;
    }
    default:
      return nullptr;
  }
}

void CydgetViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  auto navigation = navigationController();
  // The picker rows do nothing without a navigation controller, but Save does not need one.
  if (path.section == kCydgetSection && navigation) {
    navigation->pushViewController(std::make_shared<CydgetPickerViewController>(), true);
  } else if (path.section == kFontSection && navigation) {
    navigation->pushViewController(std::make_shared<FontPickerViewController>(), true);
  } else if (path.section == kSaveSection) {
    save();
  }
  // The row is deselected without animation in every case, including unknown sections.
  table->deselectRowAtIndexPath(path, false);
}

void CydgetViewController::save() {
  auto provider = DataProvider::dataProvider();
  // The widget is remembered whatever the rewrite then says.
  PersistentDataManager::persistentDataManager()->savePickedCydget(
      provider->pickedCydget().value_or(""));
  // The picks are read after saving, so an unset widget is stored as an empty string and then
  // rejected by setFontInCydget's first check.
  setFontInCydget(provider->pickedLockscreenFont(), provider->pickedCydget());
}

bool CydgetViewController::setFontInCydget(const std::shared_ptr<Font>& font,
                                           const std::optional<std::string>& cydget) {
  // The checks run in order: widget, font, widget folder, font file. Each failure shows its own
  // alert, and the comma expression then yields false.
  if (!cydget) return showAlert("TXT_SPECIFY_VALID_CYDGET"), false;
  if (!font) return showAlert("TXT_SPECIFY_VALID_FONT"), false;
  // The folder path is kLockCydgetsFolder, then the name, then ".cydget". For example, the name
  // "Clock" gives kLockCydgetsFolder + "Clock.cydget".
  const std::string folder = std::string(kLockCydgetsFolder) + *cydget + ".cydget";
  if (!kw::FileManager::fileExists(folder)) return showAlert("TXT_INVALID_CYDGET"), false;
  if (!kw::FileManager::fileExists(font->mainFileFullpath())) {
    return showAlert("TXT_INVALID_FONT"), false;
  }
  // Every entry of the widget's folder, hidden pages included.
  auto entries = kw::FileManager::contentsOfDirectory(folder, kw::HiddenFiles::Include);
  if (!entries) return showAlert("TXT_SPECIFY_VALID_CYDGET"), false;

  // One source string serves every file, since it depends only on the font's main file path.
  const std::string source = widgetFontSource(font->mainFileFullpath());
  size_t completePairs = 0;
  for (const std::string& name : entries.value()) {
    if (!isWidgetHtmlFile(name)) continue;
    // A read or write failure stops the loop at that file. Files handled before it keep their
    // rewrite, and later files are not touched.
    switch (rewriteWidgetFile(folder + "/" + name, source, completePairs)) {
      case FileOutcome::ReadFailed:
        return showAlert("TXT_ERROR_LOADING_CYDGET"), false;
      case FileOutcome::WriteFailed:
        return showAlert("TXT_ERROR_SAVING_CYDGET"), false;
      case FileOutcome::Unchanged:
      case FileOutcome::Written:
        break;
    }
  }
  // Every complete pair now names the font, whether it was written now or already did.
  if (completePairs == 0) return showAlert("TXT_INVALID_CYDGET"), false;
  // Reached only when every HTML file was read, every needed write succeeded and at least one pair
  // exists. A folder with no HTML files gives zero pairs and the invalid-widget alert instead.
  showAlert("TXT_SUCCESS");
  return true;
}

void CydgetViewController::showAlert(const char* messageKey) {
  // The controller passes itself as the alert's delegate.
  auto alert = std::make_shared<kw::UIAlertView>(kAlertTitle, kw::localized(messageKey),
                                                 sharedAs<kw::UIAlertViewDelegate>(),
                                                 kw::localized("TXT_OK"));
  alert->show();
}
