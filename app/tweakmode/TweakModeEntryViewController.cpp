/*
 * Implements the rows and actions shared by screens that edit one configuration entry, named by
 * configKey_. The cell builders read the pending and applied configurations through the tweakmode
 * helpers and never write. Only switchChanged writes, and it creates the entry when it is missing.
 * The push helpers open FontViewController for a style key or for the auto-pair key.
 * viewWillAppear reloads the table so that choices made in that chooser appear on return.
 */
#include "app/tweakmode/TweakModeEntryViewController.h"

#include "app/tweakmode/FontViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "fontengine/Utilities.h"
#include "platform/uikit/UINavigationController.h"

namespace {

// Keeps rows outside 0 to 11 (for example -1 or 12) away from the Utilities lookups by row.
bool isStyleRow(int64_t row) {
  return row >= 0 && row < static_cast<int64_t>(tweakmode::kStyleCount);
}

}  // namespace

// configKey_ never changes after construction; every read and write in this class uses it.
TweakModeEntryViewController::TweakModeEntryViewController(std::string screenName,
                                                           std::string configKey)
    : KernwellTableViewController(std::move(screenName)), configKey_(std::move(configKey)) {}

void TweakModeEntryViewController::viewWillAppear(bool animated) {
  KernwellTableViewController::viewWillAppear(animated);
  // The reload comes after the base call, so cells are rebuilt from a pending configuration that
  // the pushed chooser may have changed.
  tableView()->reloadData();
}

std::shared_ptr<kw::UITableViewCell> TweakModeEntryViewController::valueCell(
    const std::shared_ptr<kw::UITableView>& table, const std::string& title, std::string_view key,
    std::string_view fallbackWord) {
  // Every value row shares "ValueCell"; title, accessory and detail are all set again, so a reused
  // cell shows no stale value.
  auto cell = tweakmode::reusableCell(table, "ValueCell", kw::UITableViewCellStyle::Subtitle);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText(title);
  // The color is blue only when the pending value differs from the applied one.
  tweakmode::ValueDisplay display = tweakmode::valueDisplay(configKey_, key, fallbackWord);
  cell->detailTextLabel()->setText(std::move(display.text));
  cell->detailTextLabel()->setTextColor(display.color);
  return cell;
}

std::shared_ptr<kw::UITableViewCell> TweakModeEntryViewController::styleCell(
    const std::shared_ptr<kw::UITableView>& table, int64_t row, std::string_view fallbackWord) {
  // Returns nullptr for rows outside the style range.
  if (!isStyleRow(row)) return nullptr;
  auto utilities = Utilities::utilities();
  // Both the title and the key come from Utilities for the same row, so they stay paired.
  return valueCell(table, utilities->getTweakModeStyleTitleFromIndexRow(row),
                   utilities->getTweakModeStyleKeyFromIndexRow(row), fallbackWord);
}

std::shared_ptr<kw::UITableViewCell> TweakModeEntryViewController::autoPairCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = tweakmode::reusableCell(table, "AutoPairCell", kw::UITableViewCellStyle::Default);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText("Auto pair");
  return cell;
}

std::shared_ptr<kw::UITableViewCell> TweakModeEntryViewController::includedCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = tweakmode::reusableCell(table, "IncludedCell", kw::UITableViewCellStyle::Value1);
  cell->setSelectionStyle(kw::UITableViewCellSelectionStyle::None);
  cell->textLabel()->setText("Included");
  // A new switch is built on every call and replaces any accessory a reused cell carried.
  auto control = std::make_shared<kw::UISwitch>(kw::CGRectZero);
  const kw::Dictionary* entry = tweakmode::entryOf(tweakmode::pendingConfiguration(), configKey_);
  // On by default when no entry exists, which matches pendingEntryForFontChoice marking new
  // entries Included.
  bool included = true;
  if (entry) {
    auto found = entry->find(tweakmode::kIncludedKey);
    // Example: an existing entry without "Included" shows off; "Included": true shows on.
    included = found != entry->end() && found->second.boolValue();
  }
  control->setOn(included, false);
  control->addTarget(sharedAs<TweakModeEntryViewController>(),
                     &TweakModeEntryViewController::switchChanged, kw::UIControlEventValueChanged);
  cell->setAccessoryView(control);
  return cell;
}

void TweakModeEntryViewController::switchChanged(const std::shared_ptr<kw::UISwitch>& control) {
  if (!control) return;
  // Writing creates the entry if it is missing, so toggling on a screen with no entry stores
  // {"Included": state}.
  tweakmode::pendingEntryForWriting(configKey_)
      .insert_or_assign(std::string(tweakmode::kIncludedKey), control->isOn());
}

void TweakModeEntryViewController::pushFontChooser(const std::string& styleKey,
                                                   const std::string& title) {
  // The chooser receives configKey_ and the style key, so its choice is written into this entry.
  auto chooser = std::make_shared<FontViewController>(configKey_, styleKey);
  chooser->setScreenTitle(title);
  // Without a navigation controller nothing is pushed.
  if (auto navigation = navigationController()) navigation->pushViewController(chooser, true);
}

void TweakModeEntryViewController::pushFontChooserForStyleRow(int64_t row) {
  if (!isStyleRow(row)) return;
  auto utilities = Utilities::utilities();
  pushFontChooser(utilities->getTweakModeStyleKeyFromIndexRow(row),
                  utilities->getTweakModeStyleTitleFromIndexRow(row));
}

void TweakModeEntryViewController::pushAutoPair() {
  // kAutoPairKey is not stored as a key; the chooser takes it as a request to fill all styles.
  pushFontChooser(std::string(tweakmode::kAutoPairKey), "Auto pair");
}
