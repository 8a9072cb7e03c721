// A small application for the UIKit tests: a tab bar of two navigation stacks with a banner
// laid over them. "Fonts" is a grouped table whose rows ask for confirmation in an alert and
// whose detail buttons push a detail screen; "Settings" holds a switch, a slider, a row that
// opens a URL and a row that presents a screen modally. Every controller writes its
// appearance calls and every delegate call to one journal, so tests can check what the
// front end's commands led to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UIWindow.h"

namespace sample {

// Calls in the order they happened ("Fonts viewWillAppear", "tab didSelect Settings" ...).
class Journal {
 public:
  // Appends at the end, so entries stay in call order; the string is taken by value and moved in.
  void add(std::string entry) { entries_.push_back(std::move(entry)); }
  // Returns the live vector, not a copy; iterators into it can be invalidated by a later add.
  const std::vector<std::string>& entries() const { return entries_; }
  // The entries from `start` on.
  std::vector<std::string> since(size_t start) const;
  // The entries that begin with `prefix`, from `start` on.
  std::vector<std::string> matching(const std::string& prefix, size_t start = 0) const;
  // A test can note size() before an action and pass it as `start` to since or matching to see
  // only the entries that action added.
  size_t size() const { return entries_.size(); }

 private:
  // Only grows: no member of the class removes or reorders entries.
  std::vector<std::string> entries_;
};

// A controller that journals its life as "<name> viewDidLoad", "<name> viewWillAppear" ...
class JournalingController : public kw::UIViewController {
 public:
  // The journal is held through shared_ptr, so every controller built with the same pointer writes
  // to one log; `name` is the prefix of each of its entries.
  JournalingController(std::shared_ptr<Journal> journal, std::string name);
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;

 protected:
  // Protected so subclasses can append their own entries to the same journal.
  std::shared_ptr<Journal> journal_;
  std::string name_;
};

class DetailController : public JournalingController {
 public:
  DetailController(std::shared_ptr<Journal> journal, std::string fontName);
  void viewDidLoad() override;
};

// Presented modally; its "Close" button dismisses it.
class AboutController : public JournalingController {
 public:
  explicit AboutController(std::shared_ptr<Journal> journal);
  void viewDidLoad() override;
  // Takes the button that sent it, in the shape of a control action method.
  void close(const std::shared_ptr<kw::UIButton>& sender);
};

// Not a JournalingController: it derives from UITableViewController instead, so it keeps its own
// journal_ and overrides the appearance methods itself, and it also takes the alert delegate
// callbacks.
class FontListController : public kw::UITableViewController, public kw::UIAlertViewDelegate {
 public:
  explicit FontListController(std::shared_ptr<Journal> journal);

  const std::string& appliedFont() const { return applied_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(
      const std::shared_ptr<kw::UITableView>&, int64_t section) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;

  // Two alert callbacks, one when a button is clicked and one after the alert is dismissed, both
  // given the button index.
  void alertViewClickedButtonAtIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                     int64_t index) override;
  void alertViewDidDismissWithButtonIndex(const std::shared_ptr<kw::UIAlertView>& alert,
                                          int64_t index) override;

  // Static, so every instance shares one list and a test can read it without building a
  // controller.
  static const std::vector<std::string>& fonts();

 private:
  std::shared_ptr<Journal> journal_;
  std::string applied_;
  std::string pending_;
};

// Also built on UITableViewController rather than JournalingController, with its own journal_; it
// overrides no viewDidLoad, no header or footer titles and no accessory-button handler, so the
// base class versions of those apply.
class SettingsController : public kw::UITableViewController {
 public:
  explicit SettingsController(std::shared_ptr<Journal> journal);

  bool enabled() const { return enabled_; }
  int64_t sizeDelta() const { return sizeDelta_; }

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  int64_t numberOfSectionsInTableView(const std::shared_ptr<kw::UITableView>&) override;
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<kw::UITableView>&,
                                         int64_t section) override;
  std::shared_ptr<kw::UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<kw::UITableView>& table, const kw::NSIndexPath& path) override;
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<kw::UITableView>& table,
                                        const kw::NSIndexPath& path) override;

  // Action methods that take the control that sent them.
  void switchChanged(const std::shared_ptr<kw::UISwitch>& sender);
  void sliderValueChanged(const std::shared_ptr<kw::UISlider>& sender);

 private:
  std::shared_ptr<Journal> journal_;
  // Start as false and 0; enabled() and sizeDelta() report the current values.
  bool enabled_ = false;
  int64_t sizeDelta_ = 0;
};

// Serves as both application delegate and tab bar delegate; enable_shared_from_this lets it hand
// out a shared_ptr to itself, but shared_from_this is valid only once the object is already owned
// by a std::shared_ptr, so it has to be created through make_shared or a shared_ptr.
class SampleAppDelegate : public kw::UIApplicationDelegate,
                          public kw::UITabBarControllerDelegate,
                          public std::enable_shared_from_this<SampleAppDelegate> {
 public:
  SampleAppDelegate();

  // These return references to the member pointers, so a test sees whatever they hold at the time
  // of the call.
  const std::shared_ptr<Journal>& journal() const { return journal_; }
  const std::shared_ptr<kw::UIWindow>& window() const { return window_; }
  const std::shared_ptr<kw::UITabBarController>& tabBarController() const { return tabs_; }
  const std::shared_ptr<kw::UIView>& banner() const { return banner_; }

  // Returns the launch result that the application delegate interface asks for.
  bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<kw::UIApplication>& app,
                                                const kw::Dictionary& options) override;
  void applicationWillResignActive(const std::shared_ptr<kw::UIApplication>&) override;
  void applicationDidBecomeActive(const std::shared_ptr<kw::UIApplication>&) override;
  void applicationDidEnterBackground(const std::shared_ptr<kw::UIApplication>&) override;
  void applicationWillEnterForeground(const std::shared_ptr<kw::UIApplication>&) override;
  void applicationWillTerminate(const std::shared_ptr<kw::UIApplication>&) override;

  void tabBarControllerDidSelectViewController(
      const std::shared_ptr<kw::UITabBarController>&,
      const std::shared_ptr<kw::UIViewController>& controller) override;
  // The customizing callbacks receive the tab controllers; the end callback also gets the bool
  // `changed`.
  void tabBarControllerWillBeginCustomizingViewControllers(
      const std::shared_ptr<kw::UITabBarController>&,
      const std::vector<std::shared_ptr<kw::UIViewController>>& controllers) override;
  void tabBarControllerDidEndCustomizingViewControllers(
      const std::shared_ptr<kw::UITabBarController>&,
      const std::vector<std::shared_ptr<kw::UIViewController>>& controllers, bool changed) override;

 private:
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<kw::UIWindow> window_;
  std::shared_ptr<kw::UITabBarController> tabs_;
  std::shared_ptr<kw::UIView> banner_;
};

}  // namespace sample
