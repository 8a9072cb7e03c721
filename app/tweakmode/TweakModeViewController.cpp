/*
 * Builds the Tweak Mode root tab, whose layout depends on whether the tweak is reported installed.
 * When it is, the table has four sections: the Enabled switch, links to three screens, the size
 * slider and the apply row. When it is not, the table has one install row with a footer. Every
 * cell reads the pending configuration, and the switch and slider callbacks write straight into
 * it, so the controller stores nothing itself. Each data-source and selection method checks
 * installation on its own, and apply saves the pending configuration before clearing caches and
 * respringing.
 */
#include "app/tweakmode/TweakModeViewController.h"

#include <algorithm>
#include <cmath>

#include "app/tweakmode/AppsListViewController.h"
#include "app/tweakmode/BaseConfigViewController.h"
#include "app/tweakmode/ExtrasListViewController.h"
#include "app/tweakmode/TweakModeConfiguration.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/Utilities.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"

namespace {

// Section indices in display order; numberOfSectionsInTableView returns 4 to match them.
constexpr int64_t kEnabledSection = 0;
constexpr int64_t kScreensSection = 1;
constexpr int64_t kSizeDeltaSection = 2;
constexpr int64_t kApplySection = 3;
// Rows of the screens section; also the size of kTitles and the bound checked before indexing it.
constexpr int64_t kScreenCount = 3;

// The slider's range, also used to clamp stored values that lie outside it.
constexpr double kMaximumSizeDelta = 25;
constexpr double kMinimumSizeDelta = -25;

// Used as the footer only when the tweak is not installed.
constexpr const char* kNotInstalledFooter = "This feature needs Kernwell Tweak Mode installed";

bool isTweakInstalled() {
  return PersistentDataManager::persistentDataManager()->isKernwellTweakModeInstalled();
}

// The slider's value in whole percent, truncated toward zero.
int64_t truncatedPercent(double value) {
  // NaN and infinities map to 0, since casting them to an integer is undefined; otherwise 12.7
  // gives 12 and -3.9 gives -3.
  if (!std::isfinite(value)) return 0;
  return static_cast<int64_t>(std::trunc(value));
}

// A stored "SizeDelta" the screen can show: a number, or a text that reads as one.
const kw::Value* storedSizeDelta() {
  const kw::Dictionary& config = tweakmode::pendingConfiguration();
  auto found = config.find(tweakmode::kSizeDeltaKey);
  if (found == config.end()) return nullptr;
  const kw::Value& value = found->second;
  // Any other type, such as a dictionary, counts as absent, and the cell then shows "0%".
  return value.isNumber() || value.isString() ? &value : nullptr;
}

// The slider position for a stored value, kept inside the slider's range whatever the file
// holds.
double sliderPosition(const kw::Value& stored) {
  double value = stored.doubleValue();
  // A non-finite value places the slider at 0.
  if (!std::isfinite(value)) return 0;
  // Example: a stored 40 clamps to 25; -7.6 truncates to -7.
  return std::trunc(std::clamp(value, kMinimumSizeDelta, kMaximumSizeDelta));
}

}  // namespace

TweakModeViewController::TweakModeViewController() : KernwellTableViewController("Tweak Mode") {
  setScreenTitle("Tweak Mode");
  tabBarItem()->setTag(3);
  tabBarItem()->setImage(kw::UIImage::imageNamed("char_T"));
}

void TweakModeViewController::viewWillAppear(bool animated) {
  KernwellTableViewController::viewWillAppear(animated);
  // The reload shows edits made on the Base, Apps or Extras screens.
  tableView()->reloadData();
}

int64_t TweakModeViewController::numberOfSectionsInTableView(
    const std::shared_ptr<kw::UITableView>&) {
  // Four sections when installed; otherwise only the install row's section.
  return isTweakInstalled() ? 4 : 1;
}

int64_t TweakModeViewController::tableViewNumberOfRowsInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t section) {
  // Every section except the screens section has a single row; when the tweak is not installed,
  // only section 0 is asked for.
  return section == kScreensSection ? kScreenCount : 1;
}

std::shared_ptr<kw::UITableViewCell> TweakModeViewController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (!isTweakInstalled()) {
    // Without the tweak, only (0, 0) has a cell.
    return path.section == 0 && path.row == 0 ? installCell(table) : nullptr;
  }
  if (path.section == kScreensSection) {
    // The bound check comes before screenCell indexes kTitles.
    return path.row >= 0 && path.row < kScreenCount ? screenCell(table, path.row) : nullptr;
  }
  // The single-row sections only have row 0.
  if (path.row != 0) return nullptr;
  switch (path.section) {
    case kEnabledSection:
      return enabledCell(table);
    case kSizeDeltaSection:
      return sizeDeltaCell(table);
    case kApplySection:
      return applyCell(table);
    default:
      return nullptr;
  }
}

std::shared_ptr<kw::UITableViewCell> TweakModeViewController::installCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell =
      tweakmode::reusableCell(table, "InstallTweakModeCell", kw::UITableViewCellStyle::Subtitle);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText("Install Kernwell Tweak Mode");
  return cell;
}

std::shared_ptr<kw::UITableViewCell> TweakModeViewController::enabledCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = tweakmode::reusableCell(table, "EnabledCell", kw::UITableViewCellStyle::Value1);
  cell->setSelectionStyle(kw::UITableViewCellSelectionStyle::None);
  cell->textLabel()->setText("Enabled");
  // A new switch on every build replaces any accessory on a reused cell.
  auto control = std::make_shared<kw::UISwitch>(kw::CGRectZero);
  const kw::Dictionary& config = tweakmode::pendingConfiguration();
  auto enabled = config.find(tweakmode::kEnabledKey);
  // A missing key, or a value whose boolValue is false, shows off.
  control->setOn(enabled != config.end() && enabled->second.boolValue(), false);
  control->addTarget(sharedAs<TweakModeViewController>(), &TweakModeViewController::switchChanged,
                     kw::UIControlEventValueChanged);
  cell->setAccessoryView(control);
  return cell;
}

std::shared_ptr<kw::UITableViewCell> TweakModeViewController::screenCell(
    const std::shared_ptr<kw::UITableView>& table, int64_t row) {
  // Indexed by row; the callers keep row within 0 to 2.
  static const char* const kTitles[kScreenCount] = {"Base", "Apps", "Extras"};
  auto cell =
      tweakmode::reusableCell(table, "ConfigurationScreenCell", kw::UITableViewCellStyle::Default);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText(kTitles[row]);
  return cell;
}

std::shared_ptr<kw::UITableViewCell> TweakModeViewController::sizeDeltaCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = tweakmode::reusableCell(table, "SizeDeltaCell", kw::UITableViewCellStyle::Subtitle);
  cell->setSelectionStyle(kw::UITableViewCellSelectionStyle::None);
  cell->textLabel()->setText("Size delta");
  // Uses the cell's width at build time; the slider takes the right half. Example: width 320 gives
  // x 160 and width 160.
  const kw::CGRect bounds = cell->frame();
  const double half = bounds.size.width / 2;
  auto slider = std::make_shared<kw::UISlider>(
      kw::CGRectMake(half, 0, half, cell->contentView()->frame().size.height));
  slider->setMaximumValue(kMaximumSizeDelta);
  slider->setMinimumValue(kMinimumSizeDelta);
  // Reset first so a reused cell does not keep the previous text or position.
  cell->detailTextLabel()->setText("0%");
  slider->setValue(0);
  if (const kw::Value* stored = storedSizeDelta()) {
    // The label shows the stored value as it is, while the slider is clamped: a stored 40 shows
    // "40%" with the slider at 25.
    cell->detailTextLabel()->setText(stored->stringValue() + "%");
    slider->setValue(sliderPosition(*stored));
  }
  slider->addTarget(sharedAs<TweakModeViewController>(),
                    &TweakModeViewController::sliderValueChanged, kw::UIControlEventValueChanged);
  cell->setAccessoryView(slider);
  return cell;
}

std::shared_ptr<kw::UITableViewCell> TweakModeViewController::applyCell(
    const std::shared_ptr<kw::UITableView>& table) {
  auto cell = tweakmode::reusableCell(table, "ApplyCell", kw::UITableViewCellStyle::Default);
  cell->setAccessoryType(kw::UITableViewCellAccessoryType::None);
  cell->textLabel()->setTextAlignment(kw::NSTextAlignment::Center);
  // Localized text; tapping the row calls apply.
  cell->textLabel()->setText(kw::localized("TXT_APPLY_RESPRING"));
  return cell;
}

std::optional<std::string> TweakModeViewController::tableViewTitleForFooterInSection(
    const std::shared_ptr<kw::UITableView>&, int64_t) {
  // An empty footer when installed, and the install notice otherwise.
  return isTweakInstalled() ? "" : kNotInstalledFooter;
}

void TweakModeViewController::tableViewDidSelectRowAtIndexPath(
    const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) {
  if (!isTweakInstalled()) {
    if (path.section == 0 && path.row == 0) {
      // Opens the tweak's package page, the only action available without the tweak.
      kw::UIApplication::sharedApplication()->openURL(tweakmode::kTweakModePackageURL);
    }
  } else if (path.section == kScreensSection) {
    pushConfigurationScreen(path.row);
  } else if (path.section == kApplySection && path.row == 0) {
    apply();
  }
  // Runs on every path, so a tapped row never stays highlighted.
  table->deselectRowAtIndexPath(path, false);
}

void TweakModeViewController::pushConfigurationScreen(int64_t row) {
  std::shared_ptr<KernwellTableViewController> screen;
  switch (row) {
    case 0:
      screen = std::make_shared<BaseConfigViewController>();
      screen->setScreenTitle("Base");
      break;
    case 1:
      screen = std::make_shared<AppsListViewController>();
      screen->setScreenTitle("Apps");
      break;
    case 2:
      screen = std::make_shared<ExtrasListViewController>();
      screen->setScreenTitle("Extras");
      break;
    default:
      // Unknown rows push nothing.
      return;
  }
  // Without a navigation controller the screen is created but not shown.
  if (auto navigation = navigationController()) navigation->pushViewController(screen, true);
}

void TweakModeViewController::apply() {
  // Saved whole, changed or not. The tweak reads the file when the home screen starts again:
  // a file that could not be saved would restart it with the old configuration, so the user
  // is told and nothing is restarted; the edits stay pending for another try.
  if (!PersistentDataManager::persistentDataManager()->saveTweakModeAppliedConfig(
          tweakmode::pendingConfiguration())) {
    // The pending configuration is left untouched, so the user can retry later.
    auto alert = std::make_shared<kw::UIAlertView>(
        "Kernwell", kw::localized("TXT_TWEAK_CONFIGURATION_CANNOT_BE_SAVED"), nullptr,
        kw::localized("TXT_OK"));
    alert->show();
    return;
  }
  auto utilities = Utilities::utilities();
  // Reached only after a successful save: caches are cleared before the respring.
  utilities->removeCaches();
  utilities->respring();
}

void TweakModeViewController::switchChanged(const std::shared_ptr<kw::UISwitch>& control) {
  if (!control) return;
  // Writes a bool at the top level, adding the key if it is missing.
  tweakmode::pendingConfiguration().insert_or_assign(std::string(tweakmode::kEnabledKey),
                                                     control->isOn());
}

void TweakModeViewController::sliderValueChanged(const std::shared_ptr<kw::UISlider>& control) {
  if (!control) return;
  // Truncated toward zero: 12.9 stores 12 and -0.5 stores 0.
  int64_t percent = truncatedPercent(control->value());
  tweakmode::pendingConfiguration().insert_or_assign(std::string(tweakmode::kSizeDeltaKey),
                                                     percent);
  // Updates the visible label directly instead of reloading, which would replace the slider while
  // it is being dragged; an off-screen cell yields null and is rebuilt from the stored value
  // later.
  if (auto cell = tableView()->cellForRowAtIndexPath({kSizeDeltaSection, 0})) {
    if (auto detail = cell->detailTextLabel()) detail->setText(std::to_string(percent) + "%");
  }
}
