/*
 * Builds the About screen as a fixed three-section table. The first section shows the bundle's
 * version. The second is an icon credit row that opens a web page when tapped. The third has one
 * row per kTranslations element, showing the translator and the localized language name. Row
 * counts come from constants and the array's size, so adding a translation needs only a new array
 * element.
 */
#include "app/web/AboutViewController.h"

#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"

namespace {

// Section indices in display order; numberOfSectionsInTableView returns 3 to match.
constexpr int64_t kVersionSection = 0;
constexpr int64_t kIconSection = 1;
constexpr int64_t kTranslationsSection = 2;

constexpr const char* kIconDesignerCredit = "Icon by Mira Castellanos";

// Pairs a displayed name with the localization key of its language.
struct Translation {
  const char* translator;
  const char* languageKey;
};

// Array order is row order in the translations section.
constexpr Translation kTranslations[] = {
    {"Yusuf Haddad", "TXT_ARABIC"},        {"Lin Wei", "TXT_CHINESE_S"},
    {"Chen Mei-ling", "TXT_CHINESE_T"},    {"Camille Laurent", "TXT_FRENCH"},
    {"Jonas Becker", "TXT_GERMAN"},        {"Noa Levi", "TXT_HEBREW"},
    {"Giulia Romano", "TXT_ITALIAN"},      {"Park Ji-woo", "TXT_KOREAN"},
    {"Inês Ferreira", "TXT_PORTUGUESE_P"}, {"Dmitri Volkov", "TXT_RUSSIAN"},
    {"Lucía Moreno", "TXT_SPANISH"},       {"Nguyễn Minh Anh", "TXT_VIETNAMESE"},
};

// Tries the reuse pool first and creates a cell of `style` only when it is empty.
std::shared_ptr<kw::UITableViewCell> reusableCell(const std::shared_ptr<kw::UITableView>& table,
                                                  const char* identifier,
                                                  kw::UITableViewCellStyle style) {
  if (auto cell = table->dequeueReusableCellWithIdentifier(identifier)) return cell;
  return std::make_shared<kw::UITableViewCell>(style, identifier);
}

}  // namespace

AboutViewController::AboutViewController() : KernwellTableViewController("About") {}

void AboutViewController::viewDidLoad() {
  KernwellTableViewController::viewDidLoad();
  // The title is set once, when the view loads, from the localized string.
  navigationItem()->setTitle(kw::localized("TXT_ABOUT"));
}

int64_t AboutViewController::numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) {
  return 3;
}

int64_t AboutViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                                            int64_t section) {
  // The row count follows the array size, so rows and entries cannot drift apart.
  if (section == kTranslationsSection) return static_cast<int64_t>(std::size(kTranslations));
  // Any other section index gets zero rows.
  return section == kVersionSection || section == kIconSection ? 1 : 0;
}

std::optional<std::string> AboutViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kIconSection) return kw::localized("TXT_APP_ICON_BY");
  if (section == kTranslationsSection) return kw::localized("TXT_TRANSLATIONS");
  // An empty header for the version section and any other section.
  return std::string();
}

std::shared_ptr<kw::UITableViewCell> AboutViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kVersionSection) {
    auto cell = reusableCell(table, "VersionCellIdentifier", kw::UITableViewCellStyle::Value1);
    cell->setSelectionStyle(kw::UITableViewCellSelectionStyle::None);
    cell->textLabel()->setText(kw::localized("TXT_VERSION"));
    // Reads CFBundleVersion from the main bundle's info dictionary as a string.
    cell->detailTextLabel()->setText(
        kw::MainBundle::objectForInfoDictionaryKey("CFBundleVersion").stringValue());
    return cell;
  }
  if (path.section == kIconSection) {
    auto cell =
        reusableCell(table, "ApplicationIconCellIdentifier", kw::UITableViewCellStyle::Default);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
    cell->textLabel()->setText(kIconDesignerCredit);
    return cell;
  }
  // The bounds check comes before indexing kTranslations with the row.
  if (path.section == kTranslationsSection && path.row >= 0 &&
      static_cast<size_t>(path.row) < std::size(kTranslations)) {
    const Translation& translation = kTranslations[path.row];
    auto cell =
        reusableCell(table, "TranslationsCellIdentifier", kw::UITableViewCellStyle::Subtitle);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::None);
    cell->textLabel()->setText(translation.translator);
    cell->detailTextLabel()->setText(kw::localized(translation.languageKey));
    return cell;
  }
  // No cell for index paths outside the three sections.
  return nullptr;
}

void AboutViewController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>&,
                                                           const kw::NSIndexPath& path) {
  if (path.section == kIconSection) {
    // Only the icon section reacts to a tap; other rows do nothing.
    kw::UIApplication::sharedApplication()->openURL(kIconDesignerPageURL);
  }
}
