/*
 * Implements the font chooser. Section 0 resets the style; section 1 lists the user fonts, or one
 * install row opening the package manager when there are none; section 2 lists the system fonts.
 * Both lists are read from DataProvider on every call. For a single style key a tap pushes
 * FontStylesViewController, which writes the face. In auto-pair mode a tap sorts the font's faces
 * with kWeightRules into upright and italic weight tables, looks up kStyleOrder's twelve pairs
 * with getFontInPerWeight, writes all twelve style keys, then pops.
 */
#include "app/tweakmode/FontViewController.h"

#include <algorithm>
#include <cstdint>

#include "app/tweakmode/FontStylesViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "fontengine/DataProvider.h"
#include "platform/device/MainBundle.h"
#include "platform/text/Ascii.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"

namespace {

constexpr int64_t kResetSection = 0;
constexpr int64_t kUserFontsSection = 1;
constexpr int64_t kSystemFontsSection = 2;

// The package manager, where the user finds fonts to install.
constexpr const char* kPackageManagerHomeURL = "cydia://";

// Weights of the styles, as the mapping ranks faces.
constexpr int kUltraLight = 10;
constexpr int kThin = 20;
constexpr int kLight = 30;
constexpr int kRegular = 40;
constexpr int kMedium = 50;
constexpr int kBold = 60;

enum class Slant { Upright, Italic };

// One word of kWeightRules: a face naming `word` goes into the table of `slant` under `weight`.
struct WeightRule {
  const char* word;  // lower-cased
  Slant slant;
  int weight;
};

// Tried in this order; the italic words come first so that "BoldItalic" is not taken for
// "Italic", and "UltraLight" never matches the "Light" rule because a rule needs the whole
// word after a "-" or before a ".".
constexpr WeightRule kWeightRules[] = {
    {"bolditalic", Slant::Italic, kBold},
    {"lightitalic", Slant::Italic, kLight},
    {"mediumitalic", Slant::Italic, kMedium},
    {"thinitalic", Slant::Italic, kThin},
    {"ultralightitalic", Slant::Italic, kUltraLight},
    {"bold", Slant::Upright, kBold},
    {"light", Slant::Upright, kLight},
    {"medium", Slant::Upright, kMedium},
    {"thin", Slant::Upright, kThin},
    {"ultralight", Slant::Upright, kUltraLight},
    {"italic", Slant::Italic, kRegular},
    {"regular", Slant::Upright, kRegular},
};

// The styles in the order of the style keys: (slant, weight).
constexpr std::pair<Slant, int> kStyleOrder[tweakmode::kStyleCount] = {
    {Slant::Upright, kRegular}, {Slant::Italic, kRegular},     {Slant::Upright, kBold},
    {Slant::Italic, kBold},     {Slant::Upright, kMedium},     {Slant::Italic, kMedium},
    {Slant::Upright, kLight},   {Slant::Italic, kLight},       {Slant::Upright, kThin},
    {Slant::Italic, kThin},     {Slant::Upright, kUltraLight}, {Slant::Italic, kUltraLight},
};

// A file name "Word.ext" or a PostScript name "Family-Word".
bool namesWord(const std::string& lowerFace, std::string_view word) {
  // For "bold" this matches a face that starts with "bold." (as "bold.ttf") or ends with "-bold"
  // (as "family-bold"); "family-boldoblique" matches neither.
  std::string fileForm = std::string(word) + ".";
  std::string postScriptForm = "-" + std::string(word);
  return lowerFace.starts_with(fileForm) || lowerFace.ends_with(postScriptForm);
}

const WeightRule* ruleFor(const std::string& face) {
  // Lower-cases first so "Bold.ttf" and "bold.ttf" match alike; the first rule in table order that
  // matches wins, and a face matching none is skipped by the mapping.
  const std::string lower = kw::ascii::lowercased(face);
  for (const WeightRule& rule : kWeightRules) {
    if (namesWord(lower, rule.word)) return &rule;
  }
  return nullptr;
}

const FontList& userFonts() {
  return DataProvider::dataProvider()->availableTweakModeUserFonts();
}
const FontList& systemFonts() {
  return DataProvider::dataProvider()->availableTweakModeSystemFonts();
}

}  // namespace

FontViewController::FontViewController(std::string configKey, std::string styleKey)
    : KernwellTableViewController("Tweak Mode - Fonts"),
      configKey_(std::move(configKey)),
      styleKey_(std::move(styleKey)) {}

bool FontViewController::isAutoPair() const {
  return styleKey_ == tweakmode::kAutoPairKey;
}

void FontViewController::viewWillAppear(bool animated) {
  KernwellTableViewController::viewWillAppear(animated);
  // Counts and cells read the DataProvider font lists on every call, so each appearance redraws
  // them from their current contents.
  tableView()->reloadData();
}

int64_t FontViewController::numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) {
  return 3;
}

int64_t FontViewController::tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                                           int64_t section) {
  switch (section) {
    case kResetSection:
      return 1;
    case kUserFontsSection:
      // An empty user list still gets one row, the install row handled in the cell and selection
      // methods.
      return std::max<int64_t>(1, static_cast<int64_t>(userFonts().size()));
    case kSystemFontsSection:
      return static_cast<int64_t>(systemFonts().size());
    default:
      return 0;
  }
}

std::optional<std::string> FontViewController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  if (section == kUserFontsSection) return "Custom fonts";
  if (section == kSystemFontsSection) return "iOS fonts";
  return "";
}

std::shared_ptr<Font> FontViewController::fontAt(const kw::NSIndexPath& path) const {
  // Only sections 1 and 2 have a font list; rows are bounds-checked against it, so the reset row
  // and the install row map to nullptr.
  const FontList* list = path.section == kUserFontsSection     ? &userFonts()
                         : path.section == kSystemFontsSection ? &systemFonts()
                                                               : nullptr;
  if (!list || path.row < 0 || static_cast<size_t>(path.row) >= list->size()) return nullptr;
  return (*list)[static_cast<size_t>(path.row)];
}

std::shared_ptr<kw::UITableViewCell> FontViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kResetSection) {
    auto cell = tweakmode::reusableCell(table, "ResetCell", kw::UITableViewCellStyle::Default);
    cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Center);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::None);
    // The reset row shows "Default" on the Base entry and "Base" on any other.
    cell->textLabel()->setText(configKey_ == tweakmode::kBaseKey ? "Default" : "Base");
    return cell;
  }
  if (path.section == kUserFontsSection && userFonts().empty()) {
    auto cell =
        tweakmode::reusableCell(table, "InstallFontCell", kw::UITableViewCellStyle::Subtitle);
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
    cell->textLabel()->setText(kw::localized("TXT_INSTALL_FONT"));
    return cell;
  }
  std::shared_ptr<Font> font = fontAt(path);
  if (!font) return nullptr;
  // One identifier per mode and list, so that a reused cell keeps the right accessory.
  const bool user = path.section == kUserFontsSection;
  const std::string identifier =
      std::string(isAutoPair() ? "AutoPair" : "Style") + (user ? "UserFontCell" : "SystemFontCell");
  auto cell = tweakmode::reusableCell(table, identifier, kw::UITableViewCellStyle::Subtitle);
  // Outside auto-pair mode every font opens its faces; in auto-pair mode a tap pairs at once, and
  // only user fonts get a detail button for viewing faces.
  if (!isAutoPair()) {
    cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  } else {
    cell->setAccessoryType(user ? kw::UITableViewCellAccessoryType::DetailDisclosureButton
                                : kw::UITableViewCellAccessoryType::None);
  }
  cell->textLabel()->setText(font->name());
  return cell;
}

void FontViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    const std::shared_ptr<kw::UITableView>&, const kw::NSIndexPath& path) {
  if (path.section != kUserFontsSection) return;
  if (std::shared_ptr<Font> font = fontAt(path)) pushFaces(font);
}

void FontViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (path.section == kResetSection) {
    resetStyle();
  } else if (path.section == kUserFontsSection && userFonts().empty()) {
    // With no user fonts, the single row of section 1 opens the package manager instead of
    // choosing a font.
    kw::UIApplication::sharedApplication()->openURL(kPackageManagerHomeURL);
  } else if (std::shared_ptr<Font> font = fontAt(path)) {
    if (!isAutoPair()) {
      pushFaces(font);
    } else if (autoPair(*font)) {
      if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
    }
  }
  table->deselectRowAtIndexPath(path, false);
}

void FontViewController::resetStyle() {
  kw::Dictionary& entry = tweakmode::pendingEntryForWriting(configKey_);
  // In auto-pair mode the reset blanks every style key of the entry, else only styleKey_; either
  // way the screen then pops.
  if (isAutoPair()) {
    for (std::string_view key : tweakmode::styleKeys())
      entry.insert_or_assign(std::string(key), "");
  } else {
    entry.insert_or_assign(styleKey_, "");
  }
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

bool FontViewController::autoPair(const Font& font) {
  // The entry is created (and stays) even when the font turns out to have no face.
  kw::Dictionary& entry = tweakmode::pendingEntryForFontChoice(configKey_);
  std::vector<std::string> faces = getFontStylesNamesForFont(font);
  // styleNamesForFaces returns either nothing or exactly kStyleCount names, so this rejects only a
  // font without faces. Index i is written under styleKeys()[i], which relies on kStyleOrder
  // following the style keys' order.
  if (faces.size() != tweakmode::kStyleCount) return false;
  for (size_t i = 0; i < tweakmode::kStyleCount; ++i) {
    entry.insert_or_assign(std::string(tweakmode::styleKeys()[i]),
                           tweakmode::styleValue(font, faces[i]));
  }
  return true;
}

void FontViewController::pushFaces(const std::shared_ptr<Font>& font) {
  // The faces screen gets this chooser's config and style keys, so it writes the same entry slot,
  // and in auto-pair mode it only shows faces.
  auto faces = std::make_shared<FontStylesViewController>(font, configKey_, styleKey_);
  if (auto navigation = navigationController()) navigation->pushViewController(faces, true);
}

std::vector<std::string> FontViewController::getFontStylesNamesForFont(const Font& font) {
  return styleNamesForFaces(tweakmode::fontFaces(font));
}

std::vector<std::string> FontViewController::styleNamesForFaces(
    const std::vector<std::string>& faces) {
  if (faces.empty()) return {};
  std::map<int, std::string> upright;
  std::map<int, std::string> italic;
  // A later face of the same slant and weight replaces an earlier one in its table.
  for (const std::string& face : faces) {
    if (const WeightRule* rule = ruleFor(face)) {
      (rule->slant == Slant::Italic ? italic : upright)[rule->weight] = face;
    }
  }
  if (upright.empty() && italic.empty()) {
    return std::vector<std::string>(tweakmode::kStyleCount, faces.front());
  }
  // A font with only upright or only italic faces uses that table for both slants.
  if (upright.empty()) upright = italic;
  if (italic.empty()) italic = upright;
  std::vector<std::string> result;
  // For faces {"Regular.ttf", "Bold.ttf"}, upright is {40, 60} and italic copies it. Regular and
  // Bold styles get their own faces; Medium (50) ties and takes Bold; Light, Thin and UltraLight
  // take Regular as the nearest heavier face.
  for (const auto& [slant, weight] : kStyleOrder) {
    // Never empty here: a non-empty table always yields a face for weights 10 to 60.
    result.push_back(getFontInPerWeight(slant == Slant::Italic ? italic : upright, weight)
                         .value_or(faces.front()));
  }
  return result;
}

std::optional<std::string> FontViewController::getFontInPerWeight(
    const std::map<int, std::string>& table, int weight) {
  if (table.empty()) return std::nullopt;
  if (table.size() == 1) return table.begin()->second;
  if (auto exact = table.find(weight); exact != table.end()) return exact->second;

  // The nearest lighter face in steps of 10 down to the first weight below 10 (never below
  // 0), and the nearest heavier one in steps of 10 up to the first weight above 60. The table
  // holds a handful of faces, so its keys are walked rather than the steps.
  std::optional<int> lighter;
  std::optional<int> heavier;
  for (const auto& [key, face] : table) {
    const int64_t distance = int64_t{key} - weight;
    // Keys and weights from kWeightRules and kStyleOrder are all multiples of 10, so this skip
    // only acts on other input.
    if (distance % 10 != 0) continue;
    // Lighter candidates need a weight of at least 10 and a key of at least 0; heavier ones need a
    // weight of at most 60 and a key of at most 70. The closest key on each side is kept.
    if (distance < 0 && weight >= kUltraLight && key >= 0 && (!lighter || key > *lighter)) {
      lighter = key;
    }
    if (distance > 0 && weight <= kBold && int64_t{key} - 10 <= kBold &&
        (!heavier || key < *heavier)) {
      heavier = key;
    }
  }
  if (!lighter && !heavier) return std::nullopt;
  if (!heavier) return table.at(*lighter);
  if (!lighter) return table.at(*heavier);
  // For table {30, 60}, weight 40 is 10 from 30 and 20 from 60, so it takes 30; weight 50 is 20
  // and 10 away, so it takes 60.
  const int64_t toLighter = int64_t{weight} - *lighter;
  const int64_t toHeavier = int64_t{*heavier} - weight;
  if (toLighter != toHeavier) return table.at(toLighter < toHeavier ? *lighter : *heavier);
  // On a tie the weight decides: {30, 50} at weight 40 gives 50, and {10, 30} at weight 20 gives
  // 10.
  return table.at(weight >= kRegular ? *heavier : *lighter);
}
