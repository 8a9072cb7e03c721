// Commands typed by a person or read from a script reach the text front end: any bytes must
// end in a drawing or one error line per command, never in a crash, over a small application
// (two tabs, a navigation stack, a table with detail buttons, a switch, a slider and an alert).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using namespace kw;

class ListController : public UITableViewController {
 public:
  ListController() : UITableViewController(UITableViewStyle::Grouped) { setTitle("List"); }
  int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) override { return 2; }
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&,
                                         int64_t section) override {
    return section == 0 ? 2 : 3;
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>& table, const NSIndexPath& path) override {
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, "Cell");
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(UITableViewCellAccessoryType::DetailButton);
    cell->textLabel()->setText("row " + std::to_string(path.row));
    if (path.section == 0 && path.row == 0) cell->setAccessoryView(std::make_shared<UISwitch>());
    if (path.section == 0 && path.row == 1) {
      auto slider = std::make_shared<UISlider>(CGRectMake(160, 0, 160, 44));
      slider->setMinimumValue(-25);
      slider->setMaximumValue(25);
      cell->setAccessoryView(slider);
    }
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                        const NSIndexPath& path) override {
    if (path.section == 1 && path.row == 2) {
      presentViewController(std::make_shared<ListController>(), true);
      return;
    }
    std::make_shared<UIAlertView>("Title", "Message", nullptr, "No",
                                  std::vector<std::string>{"Yes"})
        ->show();
  }
  void tableViewAccessoryButtonTappedForRowWithIndexPath(const std::shared_ptr<UITableView>&,
                                                         const NSIndexPath&) override {
    if (auto nav = navigationController())
      nav->pushViewController(std::make_shared<ListController>(), true);
  }
};

std::shared_ptr<UIWindow> buildApplication() {
  UIAlertView::resetForTesting();
  UIApplication::resetForTesting();
  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  auto tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers(
      {std::make_shared<UINavigationController>(std::make_shared<ListController>()),
       std::make_shared<UINavigationController>(std::make_shared<ListController>())});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool clockInstalled = [] {
    Clock::install(std::make_shared<ManualClock>());
    return true;
  }();
  (void)clockInstalled;
  auto window = buildApplication();
  std::istringstream in;
  std::ostringstream out;
  TextFrontEnd frontEnd(in, out, {.prompt = false, .echo = true});
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  int count = 0;
  while (std::getline(lines, line) && count++ < 64) {
    if (frontEnd.execute(line) == TextFrontEnd::Outcome::Quit) break;
  }
  UIAlertView::resetForTesting();
  UIApplication::resetForTesting();
  // Work the commands queued on the main run loop runs now, so that it lets go of what it holds
  // before the input ends: what outlives an input looks like a leak to the fuzzer, which then
  // checks the whole heap after every input.
  for (int round = 0; round < 8 && RunLoop::main().pump() > 0; ++round) {
  }
  return 0;
}
