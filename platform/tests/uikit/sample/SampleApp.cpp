/*
 * Builds the sample application the tests drive: at launch the delegate sets up a tab bar
 * controller holding a Fonts list and a Settings list, each inside a navigation controller, with a
 * banner over them. The controllers append lifecycle and action events to a Journal, and tests
 * read those back with since and matching from a mark they took earlier. The font list asks
 * through a Yes/No alert before applying a font, and a reload then shows the applied font with a
 * checkmark; its detail button pushes a preview screen. Settings keeps a switch and a slider value
 * in the controller, and has a link row and an About row that presents a closable screen.
 */
#include "SampleApp.h"

#include <cmath>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"

namespace sample {

using namespace kw;

// Returns a copy of the entries from start onward; a start at or past the end gives an empty list.
std::vector<std::string> Journal::since(size_t start) const {
  if (start >= entries_.size()) return {};
  return {entries_.begin() + static_cast<std::ptrdiff_t>(start), entries_.end()};
}

// rfind(prefix, 0) == 0 tests that the entry starts with prefix, so an empty prefix matches every
// entry from start.
std::vector<std::string> Journal::matching(const std::string& prefix, size_t start) const {
  std::vector<std::string> out;
  for (const auto& e : since(start)) {
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

// name_ prefixes every entry, so tests can tell controllers apart in one shared journal ("R
// viewDidLoad", "P viewWillAppear").
JournalingController::JournalingController(std::shared_ptr<Journal> journal, std::string name)
    : journal_(std::move(journal)), name_(std::move(name)) {
  setTitle(name_);
}

// These lifecycle overrides only log and do not call the base class.
void JournalingController::viewDidLoad() {
  journal_->add(name_ + " viewDidLoad");
}
void JournalingController::viewWillAppear(bool) {
  journal_->add(name_ + " viewWillAppear");
}
void JournalingController::viewDidAppear(bool) {
  journal_->add(name_ + " viewDidAppear");
}
void JournalingController::viewWillDisappear(bool) {
  journal_->add(name_ + " viewWillDisappear");
}
void JournalingController::viewDidDisappear(bool) {
  journal_->add(name_ + " viewDidDisappear");
}
void JournalingController::didReceiveMemoryWarning() {
  journal_->add(name_ + " didReceiveMemoryWarning");
}

// Journals under the fixed name Detail but uses the font name as its title, replacing the one the
// base constructor set.
DetailController::DetailController(std::shared_ptr<Journal> journal, std::string fontName)
    : JournalingController(std::move(journal), "Detail") {
  setTitle(fontName);
}

void DetailController::viewDidLoad() {
  JournalingController::viewDidLoad();
  auto label = std::make_shared<UILabel>(CGRectMake(20, 20, 280, 30));
  // The title is the font name, so the detail for row 1.1 shows "Preview of Beta".
  label->setText("Preview of " + title());
  view()->addSubview(label);
}

AboutController::AboutController(std::shared_ptr<Journal> journal)
    : JournalingController(std::move(journal), "About") {}

void AboutController::viewDidLoad() {
  JournalingController::viewDidLoad();
  auto label = std::make_shared<UILabel>(CGRectMake(20, 100, 280, 30));
  label->setText("About this sample");
  view()->addSubview(label);
  auto close = UIButton::buttonWithType(UIButtonType::System);
  close->setFrame(CGRectMake(20, 200, 100, 44));
  close->setTitle("Close", UIControlStateNormal);
  close->setTag(7);
  // sharedAs needs this controller to be owned by a shared_ptr when its view loads; the button
  // sends touch-up to close.
  close->addTarget(sharedAs<AboutController>(), &AboutController::close,
                   UIControlEventTouchUpInside);
  view()->addSubview(close);
}

void AboutController::close(const std::shared_ptr<UIButton>&) {
  // Logs before dismissing, so this entry comes before anything the dismissal adds.
  journal_->add("About close");
  dismissViewControllerAnimated(true);
}

FontListController::FontListController(std::shared_ptr<Journal> journal)
    : UITableViewController(UITableViewStyle::Grouped), journal_(std::move(journal)) {
  setTitle("Fonts");
  // Tags 1 and 2 identify the two tabs in the delegate's customizing log.
  tabBarItem()->setTag(1);
}

const std::vector<std::string>& FontListController::fonts() {
  // One list built on first use; the rows of section 1 index into it.
  static const std::vector<std::string> kFonts{"Alpha", "Beta", "Gamma"};
  return kFonts;
}

void FontListController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  // The top inset of 50 equals the height of the banner the delegate places over the tab content.
  tableView()->setContentInset(UIEdgeInsetsMake(50, 0, 0, 0));
  journal_->add("Fonts viewDidLoad");
}
void FontListController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  journal_->add("Fonts viewWillAppear");
}
void FontListController::viewDidAppear(bool animated) {
  UITableViewController::viewDidAppear(animated);
  journal_->add("Fonts viewDidAppear");
}
void FontListController::viewWillDisappear(bool animated) {
  UITableViewController::viewWillDisappear(animated);
  journal_->add("Fonts viewWillDisappear");
}
void FontListController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  journal_->add("Fonts viewDidDisappear");
}

int64_t FontListController::numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) {
  return 2;
}

int64_t FontListController::tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&,
                                                           int64_t section) {
  // Section 0 holds one Restore row, section 1 one row per font (3), and any other section none.
  if (section == 0) return 1;
  if (section == 1) return static_cast<int64_t>(fonts().size());
  return 0;
}

std::shared_ptr<UITableViewCell> FontListController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<UITableView>& table, const NSIndexPath& path) {
  // Each request is logged, so tests can see which rows were built and when a reload happened.
  journal_->add("Fonts cellForRow " + std::to_string(path.section) + "." +
                std::to_string(path.row));
  if (path.section == 0) {
    auto cell = table->dequeueReusableCellWithIdentifier("RestoreCell");
    // Alignment is set only when a cell is created; the text is set on reused cells too.
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "RestoreCell");
      cell->textLabel()->setTextAlignment(NSTextAlignment::Center);
    }
    cell->textLabel()->setText("Restore");
    return cell;
  }
  auto cell = table->dequeueReusableCellWithIdentifier("FontCell");
  if (!cell) {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "FontCell");
    cell->setAccessoryType(UITableViewCellAccessoryType::DetailButton);
  }
  // The row is used directly as the font index; this path serves section 1, which has exactly
  // fonts().size() rows.
  const std::string& name = fonts()[static_cast<size_t>(path.row)];
  cell->textLabel()->setText(name);
  // The checkmark is cleared as well as set, so a reused cell keeps no mark from an earlier font.
  // An empty applied_ (the stock font) matches no name and marks none.
  cell->imageView()->setImage(name == applied_ ? UIImage::imageWithSize({16, 16}, "checkmark")
                                               : nullptr);
  return cell;
}

std::optional<std::string> FontListController::tableViewTitleForHeaderInSection(
    const std::shared_ptr<UITableView>&, int64_t section) {
  if (section == 1) return "Installed fonts";
  return std::nullopt;
}

std::optional<std::string> FontListController::tableViewTitleForFooterInSection(
    const std::shared_ptr<UITableView>&, int64_t section) {
  if (section == 1) return std::to_string(fonts().size()) + " fonts";
  return std::nullopt;
}

void FontListController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>& table,
                                                          const NSIndexPath& path) {
  journal_->add("Fonts didSelect " + std::to_string(path.section) + "." + std::to_string(path.row));
  // An empty pending_ stands for Restore; otherwise it holds the tapped font's name, which is
  // applied only if the alert ends with Yes.
  pending_ = path.section == 0 ? std::string() : fonts()[static_cast<size_t>(path.row)];
  auto alert = std::make_shared<UIAlertView>(
      "Sample", pending_.empty() ? "Restore the stock font?" : "Apply " + pending_ + "?",
      sharedAs<FontListController>(), "No", std::vector<std::string>{"Yes"});
  alert->setTag(1);
  alert->show();
  table->deselectRowAtIndexPath(path, false);
}

void FontListController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    const std::shared_ptr<UITableView>&, const NSIndexPath& path) {
  journal_->add("Fonts accessory " + std::to_string(path.section) + "." + std::to_string(path.row));
  // Reached from section 1 rows, which carry the detail button. navigationController is there
  // because the delegate wraps this list in one.
  auto detail =
      std::make_shared<DetailController>(journal_, fonts()[static_cast<size_t>(path.row)]);
  navigationController()->pushViewController(detail, true);
}

void FontListController::alertViewClickedButtonAtIndex(const std::shared_ptr<UIAlertView>& alert,
                                                       int64_t index) {
  journal_->add("alert " + std::to_string(alert->tag()) + " clicked " + std::to_string(index));
}

void FontListController::alertViewDidDismissWithButtonIndex(
    const std::shared_ptr<UIAlertView>& alert, int64_t index) {
  journal_->add("alert " + std::to_string(alert->tag()) + " didDismiss " + std::to_string(index));
  // Index 1 is Yes: the pending choice becomes applied, and the reload makes cellForRow draw the
  // checkmark again. No (index 0) changes nothing.
  if (index == 1) {
    applied_ = pending_;
    tableView()->reloadData();
  }
}

SettingsController::SettingsController(std::shared_ptr<Journal> journal)
    : UITableViewController(UITableViewStyle::Grouped), journal_(std::move(journal)) {
  setTitle("Settings");
  tabBarItem()->setTag(2);
}

void SettingsController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  journal_->add("Settings viewWillAppear");
}
void SettingsController::viewDidAppear(bool animated) {
  UITableViewController::viewDidAppear(animated);
  journal_->add("Settings viewDidAppear");
}
void SettingsController::viewWillDisappear(bool animated) {
  UITableViewController::viewWillDisappear(animated);
  journal_->add("Settings viewWillDisappear");
}
void SettingsController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  journal_->add("Settings viewDidDisappear");
}

int64_t SettingsController::numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) {
  return 2;
}

int64_t SettingsController::tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&,
                                                           int64_t section) {
  // Both branches give 2, so every section has two rows.
  return section == 0 ? 2 : 2;
}

std::shared_ptr<UITableViewCell> SettingsController::tableViewCellForRowAtIndexPath(
    const std::shared_ptr<UITableView>&, const NSIndexPath& path) {
  auto self = sharedAs<SettingsController>();
  if (path.section == 0 && path.row == 0) {
    // Cells are built fresh on every call with no reuse, so each switch and slider starts from the
    // stored enabled_ and sizeDelta_.
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, "Enabled");
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    cell->textLabel()->setText("Enabled");
    auto toggle = std::make_shared<UISwitch>(CGRectZero);
    toggle->setOn(enabled_, false);
    toggle->addTarget(self, &SettingsController::switchChanged, UIControlEventValueChanged);
    cell->setAccessoryView(toggle);
    return cell;
  }
  if (path.section == 0) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, "Size");
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    cell->textLabel()->setText("Size delta");
    cell->detailTextLabel()->setText(std::to_string(sizeDelta_) + "%");
    CGRect bounds = cell->bounds();
    // The slider fills the right half of the cell and is as tall as the cell's content view.
    auto slider =
        std::make_shared<UISlider>(CGRectMake(bounds.size.width / 2, 0, bounds.size.width / 2,
                                              cell->contentView()->bounds().size.height));
    // The range is -25 to 25 percent, and the stored value is set only after both limits are in
    // place.
    slider->setMaximumValue(25);
    slider->setMinimumValue(-25);
    slider->setValue(static_cast<double>(sizeDelta_));
    slider->addTarget(self, &SettingsController::sliderValueChanged, UIControlEventValueChanged);
    cell->setAccessoryView(slider);
    return cell;
  }
  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Link");
  cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
  cell->textLabel()->setText(path.row == 0 ? "Open web site" : "About");
  return cell;
}

void SettingsController::tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>& table,
                                                          const NSIndexPath& path) {
  table->deselectRowAtIndexPath(path, false);
  // Only section 1 rows act: row 0 opens the web address and row 1 presents About modally. Section
  // 0 rows do nothing here.
  if (path.section != 1) return;
  if (path.row == 0) {
    UIApplication::sharedApplication()->openURL("https://example.org/fonts");
  } else {
    presentViewController(std::make_shared<AboutController>(journal_), true);
  }
}

void SettingsController::switchChanged(const std::shared_ptr<UISwitch>& sender) {
  // Stored so the next rebuilt cell shows the switch in its new state.
  enabled_ = sender->isOn();
  journal_->add(std::string("Settings switchChanged ") + (enabled_ ? "on" : "off"));
}

void SettingsController::sliderValueChanged(const std::shared_ptr<UISlider>& sender) {
  // trunc rounds toward zero: 12.7 becomes 12 and -3.9 becomes -3.
  sizeDelta_ = static_cast<int64_t>(std::trunc(sender->value()));
  journal_->add("Settings sliderValueChanged " + std::to_string(sizeDelta_));
  // Updates the Size row's detail label in place when that cell is available, instead of reloading
  // the table, which would rebuild the row with a new slider.
  if (auto cell = tableView()->cellForRowAtIndexPath({0, 1})) {
    cell->detailTextLabel()->setText(std::to_string(sizeDelta_) + "%");
  }
}

SampleAppDelegate::SampleAppDelegate() : journal_(std::make_shared<Journal>()) {}

bool SampleAppDelegate::applicationDidFinishLaunchingWithOptions(
    const std::shared_ptr<UIApplication>& app, const Dictionary&) {
  journal_->add("app didFinishLaunching");
  window_ = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  tabs_ = std::make_shared<UITabBarController>();
  // This object is the tab bar delegate, so tab selection and customization are journaled.
  tabs_->setDelegate(shared_from_this());
  auto fonts =
      std::make_shared<UINavigationController>(std::make_shared<FontListController>(journal_));
  auto settings =
      std::make_shared<UINavigationController>(std::make_shared<SettingsController>(journal_));
  tabs_->setViewControllers({fonts, settings});
  window_->setRootViewController(tabs_);

  // top is the status bar height plus the navigation bar height, so the banner starts just under
  // the Fonts navigation bar.
  double top = app->statusBarFrame().size.height + fonts->navigationBar()->frame().size.height;
  double width = UIScreen::mainScreen()->bounds().size.width;
  // A 320-wide banner centred on the screen: on a 320-point screen x is (320 - 320) * 0.5 = 0.
  auto banner = std::make_shared<UILabel>(CGRectMake((width - 320) * 0.5, top, 320, 50));
  banner->setText("banner");
  // Flexible left, right and top margins keep the banner's size when its superview resizes, and
  // the shared side margins keep it centred.
  banner->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin |
                              UIViewAutoresizingFlexibleRightMargin |
                              UIViewAutoresizingFlexibleTopMargin);
  banner_ = banner;
  // Added to the tab bar controller's own view, so it does not belong to either tab.
  tabs_->view()->addSubview(banner_);
  window_->makeKeyAndVisible();
  return true;
}

void SampleAppDelegate::applicationWillResignActive(const std::shared_ptr<UIApplication>&) {
  journal_->add("app willResignActive");
}
void SampleAppDelegate::applicationDidBecomeActive(const std::shared_ptr<UIApplication>&) {
  journal_->add("app didBecomeActive");
}
void SampleAppDelegate::applicationDidEnterBackground(const std::shared_ptr<UIApplication>&) {
  journal_->add("app didEnterBackground");
}
void SampleAppDelegate::applicationWillEnterForeground(const std::shared_ptr<UIApplication>&) {
  journal_->add("app willEnterForeground");
}
void SampleAppDelegate::applicationWillTerminate(const std::shared_ptr<UIApplication>&) {
  journal_->add("app willTerminate");
}

void SampleAppDelegate::tabBarControllerDidSelectViewController(
    const std::shared_ptr<UITabBarController>& tabs,
    const std::shared_ptr<UIViewController>& controller) {
  // Logs the chosen tab's item title and the index the tab bar controller now reports as selected.
  journal_->add("tab didSelect " + controller->tabBarItem()->title() + " at " +
                std::to_string(tabs->selectedIndex()));
}

void SampleAppDelegate::tabBarControllerWillBeginCustomizingViewControllers(
    const std::shared_ptr<UITabBarController>&,
    const std::vector<std::shared_ptr<UIViewController>>&) {
  journal_->add("tab willBeginCustomizing");
}

void SampleAppDelegate::tabBarControllerDidEndCustomizingViewControllers(
    const std::shared_ptr<UITabBarController>&,
    const std::vector<std::shared_ptr<UIViewController>>& controllers, bool changed) {
  std::string tags;
  for (const auto& c : controllers) {
    // Collects tags in the new order, giving for example " 2 1 changed" after the two tabs are
    // swapped.
    tags += " " + std::to_string(c->tabBarItem()->tag());
  }
  journal_->add("tab didEndCustomizing" + tags + (changed ? " changed" : " unchanged"));
}

}  // namespace sample
