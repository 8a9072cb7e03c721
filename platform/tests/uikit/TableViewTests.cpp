// Table views: when the data source is asked, cell reuse, missing cells, layout under the
// content inset, selection and the delegate's calls.
#include <gtest/gtest.h>

#include <map>

#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/LogCapture.h"
#include "platform/tests/uikit/SampleAppTestSupport.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UIWindow.h"

namespace kw::testing {
namespace {

using Strings = std::vector<std::string>;

// Rows "r0".."rN" in one section; journals what the table asks and tells.
class ListController : public UITableViewController {
 public:
  // Tests can change rows and giveNoCellForRow1 and read calls between steps; made holds only
  // newly created cells, so its size shows how many were not reused.
  explicit ListController(UITableViewStyle style) : UITableViewController(style) {}
  int64_t rows = 3;
  bool giveNoCellForRow1 = false;
  Strings calls;
  std::vector<std::shared_ptr<UITableViewCell>> made;

  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, int64_t) override {
    calls.push_back("rows");
    return rows;
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>& table, const NSIndexPath& path) override {
    calls.push_back("cell " + std::to_string(path.row));
    // Returning null for row 1 lets a test see how the table fills a row its source gave no cell
    // for.
    if (giveNoCellForRow1 && path.row == 1) return nullptr;
    // A cell is created only when the reuse queue for "Cell" is empty, so a reload after the first
    // screen can be served entirely from reuse.
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, "Cell");
      made.push_back(cell);
    }
    cell->textLabel()->setText("r" + std::to_string(path.row));
    return cell;
  }
  std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>&,
                                                              int64_t) override {
    return "Header";
  }
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                        const NSIndexPath& path) override {
    calls.push_back("select " + std::to_string(path.row));
  }
  void tableViewDidDeselectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                          const NSIndexPath& path) override {
    calls.push_back("deselect " + std::to_string(path.row));
  }
  void tableViewAccessoryButtonTappedForRowWithIndexPath(const std::shared_ptr<UITableView>&,
                                                         const NSIndexPath& path) override {
    calls.push_back("accessory " + std::to_string(path.row));
  }
};

class TableViewTest : public ::testing::Test {
 protected:
  // The device profile is set before the application is reset, and the window matches the 320 x
  // 568 profile; TearDown drops the window before resetting the application and the profile.
  void SetUp() override {
    DeviceProfile::setCurrent(smallPhoneProfile());
    UIApplication::resetForTesting();
    controller_ = std::make_shared<ListController>(UITableViewStyle::Grouped);
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  }
  void TearDown() override {
    window_.reset();
    UIApplication::resetForTesting();
    DeviceProfile::setCurrent(std::nullopt);
  }
  // Nothing reaches the data source until this runs; the first rows and cell calls happen inside
  // it.
  void show() {
    window_->setRootViewController(controller_);
    window_->makeKeyAndVisible();
  }

  ScopedManualClock clock_;
  std::shared_ptr<ListController> controller_;
  std::shared_ptr<UIWindow> window_;
};

TEST_F(TableViewTest, NothingIsAskedBeforeTheScreenShowsAndReloadWaitsForTheNextPass) {
  auto table = controller_->tableView();
  // Getting tableView() and reloading before show makes no data-source calls.
  table->reloadData();
  EXPECT_TRUE(controller_->calls.empty());
  show();
  EXPECT_EQ(controller_->calls, (Strings{"rows", "cell 0", "cell 1", "cell 2"}));
  controller_->calls.clear();
  controller_->rows = 1;
  // After the first show a reload is queued and runs only when the main run loop is pumped; with
  // rows now 1 it then asks for a single cell.
  table->reloadData();
  EXPECT_TRUE(controller_->calls.empty()) << "never inside the caller";
  RunLoop::main().pump();
  EXPECT_EQ(controller_->calls, (Strings{"rows", "cell 0"}));
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
}

TEST_F(TableViewTest, CellsAreReusedByIdentifierAndAMissingCellBecomesAnEmptyRow) {
  show();
  auto table = controller_->tableView();
  ASSERT_EQ(controller_->made.size(), 3u);
  // Row 2 is selected without animation or scrolling, and its cell is kept so it can be checked
  // after reuse.
  table->selectRowAtIndexPath(NSIndexPath{0, 2}, false, UITableViewScrollPosition::None);
  auto selectedCell = table->cellForRowAtIndexPath({0, 2});
  EXPECT_TRUE(selectedCell->isSelected());
  table->reloadData();
  RunLoop::main().pump();
  EXPECT_EQ(controller_->made.size(), 3u) << "a reload reuses every cell";
  EXPECT_FALSE(selectedCell->isSelected()) << "reuse and reload clear the selection";
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);

  // The capture is opened before the reload so that the message about the missing cell is caught.
  LogCapture log;
  controller_->giveNoCellForRow1 = true;
  table->reloadData();
  RunLoop::main().pump();
  // Row 1 still gets a cell, with empty text, and the rows after it are still asked for and
  // filled.
  auto placeholder = table->cellForRowAtIndexPath({0, 1});
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->textLabel()->text(), "");
  EXPECT_TRUE(log.contains("gave no cell for section 0 row 1"));
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel()->text(), "r2");
}

TEST_F(TableViewTest, RowsStartBelowTheContentInsetAndTapsFindThem) {
  show();
  auto table = controller_->tableView();
  table->setContentInset(UIEdgeInsetsMake(50, 0, 0, 0));
  // Grouped, with a header title: 44 points of header, then 44-point rows.
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), CGRectMake(0, 88, 320, 44));
  // An inset of 50 sets the offset to -50, so row 0, at content y 44, shows at 44 + 50 = 94 in the
  // window.
  EXPECT_EQ(table->contentOffset(), (CGPoint{0, -50}));
  EXPECT_EQ(table->convertRectToView(table->rectForRowAtIndexPath({0, 0}), nullptr),
            CGRectMake(0, 94, 320, 44));
  // 148 lies in row 1 (138 to 182) and 104 in row 0 (94 to 138); selecting row 0 reports deselect
  // 1 before select 0.
  window_->tap({100, 94 + 44 + 10});
  window_->tap({100, 94 + 10});
  Strings expected{"rows", "cell 0", "cell 1", "cell 2", "select 1", "deselect 1", "select 0"};
  EXPECT_EQ(controller_->calls, expected);
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 0}));
  window_->tap({100, 94 - 20});  // the inset above the rows holds no row
  // That tap adds no data-source or delegate call.
  EXPECT_EQ(controller_->calls.size(), expected.size());
}

TEST_F(TableViewTest, TheDetailButtonReportsAnAccessoryTapNotASelection) {
  show();
  auto table = controller_->tableView();
  auto cell = table->cellForRowAtIndexPath({0, 2});
  cell->setAccessoryType(UITableViewCellAccessoryType::DetailDisclosureButton);
  // For DetailDisclosureButton the cell has an accessory button; its centre, converted to window
  // coordinates, is where the tap goes.
  auto button = cell->accessoryButton();
  ASSERT_TRUE(button);
  CGRect b = button->bounds();
  window_->tap(button->convertPointToView({CGRectGetMidX(b), CGRectGetMidY(b)}, nullptr));
  EXPECT_EQ(controller_->calls.back(), "accessory 2");
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
  cell->setAccessoryType(UITableViewCellAccessoryType::Checkmark);
  EXPECT_EQ(cell->accessoryButton(), nullptr);
}

TEST_F(TableViewTest, ScrollingBringsAFarRowUnderTheFinger) {
  controller_->rows = 40;
  show();
  auto table = controller_->tableView();
  // With 44-point rows under a 44-point header, row 35 starts at 44 + 35 * 44 = 1584 in content,
  // far below the 568-point window, so it must scroll into view before a tap can reach it.
  table->scrollToRowAtIndexPath({0, 35}, UITableViewScrollPosition::None, false);
  CGRect row = table->convertRectToView(table->rectForRowAtIndexPath({0, 35}), nullptr);
  ASSERT_TRUE(CGRectContainsRect(window_->bounds(), row)) << NSStringFromCGRect(row);
  window_->tap({100, CGRectGetMidY(row)});
  EXPECT_EQ(controller_->calls.back(), "select 35");
}

TEST_F(TableViewTest, TheSecondAppearanceClearsTheSelectionWithoutReloading) {
  show();
  auto table = controller_->tableView();
  table->selectRowAsUser({0, 1});
  controller_->calls.clear();
  // A disappear followed by a second appear clears the selection and, unlike the first appearance
  // in show(), asks the data source nothing.
  controller_->beginAppearanceTransition(false, false);
  controller_->endAppearanceTransition();
  controller_->beginAppearanceTransition(true, false);
  controller_->endAppearanceTransition();
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
  EXPECT_TRUE(controller_->calls.empty()) << "no reload on a later appearance";
  // selectRowAsUser reports whether the row was taken: it refuses section 3, which does not exist,
  // and any row once selection is off.
  EXPECT_FALSE(table->selectRowAsUser({3, 0}));
  table->setAllowsSelection(false);
  EXPECT_FALSE(table->selectRowAsUser({0, 0}));
}

TEST(TableViewStyleTest, SectionHeadersAndFootersTakeTheirStylesSpace) {
  // Worked through for grouped and titled: the 44-point header puts row 0 at 44, three 44-point
  // rows end at 176, then 44 of footer and 44 of the next header put section 1's first row at 264.
  struct Case {
    UITableViewStyle style;
    bool titled;
    double firstRowY;
    double secondSectionY;  // the first row of section 1
  };
  // Plain tables give space to titled headers and footers only; grouped ones always do.
  const Case cases[] = {
      {UITableViewStyle::Plain, false, 0, 3 * 44},
      {UITableViewStyle::Plain, true, 22, 22 + 3 * 44 + 22 + 22},
      {UITableViewStyle::Grouped, false, 35, 35 + 3 * 44 + 10 + 35},
      {UITableViewStyle::Grouped, true, 44, 44 + 3 * 44 + 44 + 44},
  };
  struct Source : UITableViewDataSource {
    bool titled = false;
    // Two sections of three rows each, so section 2 does not exist.
    int64_t numberOfSectionsInTableView(const std::shared_ptr<UITableView>&) override { return 2; }
    int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, int64_t) override {
      return 3;
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        const std::shared_ptr<UITableView>&, const NSIndexPath&) override {
      return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, std::nullopt);
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(const std::shared_ptr<UITableView>&,
                                                                int64_t) override {
      return titled ? std::optional<std::string>("Header") : std::nullopt;
    }
    std::optional<std::string> tableViewTitleForFooterInSection(const std::shared_ptr<UITableView>&,
                                                                int64_t) override {
      return titled ? std::optional<std::string>("Footer") : std::string();
    }
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<Source>();
    source->titled = c.titled;
    // The table is never put in a window; rectForRowAtIndexPath still gives the layout from the
    // data source alone.
    auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 400), c.style);
    table->setDataSource(source);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).origin.y, c.firstRowY);
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).origin.y, c.secondSectionY);
    EXPECT_EQ(table->rectForRowAtIndexPath({2, 0}), CGRectZero) << "no such section";
  }
}

}  // namespace
}  // namespace kw::testing

namespace kw::testing {
namespace {

// A screen that reloads its rows each time it comes back, as list screens over changing
// data do.
class ReloadingList : public ListController {
 public:
  ReloadingList() : ListController(UITableViewStyle::Grouped) {}
  // Reloads on every appearance, the first included, after the base class has run.
  void viewWillAppear(bool animated) override {
    ListController::viewWillAppear(animated);
    tableView()->reloadData();
  }
};

// The list is shown inside a navigation controller and settled by pumping the run loop before its
// data changes.
TEST(TableViewReload, ReloadFromAppearanceWhileCellsArePlacedKeepsTheNewRows) {
  DeviceProfile::setCurrent(smallPhoneProfile());
  UIApplication::resetForTesting();
  auto list = std::make_shared<ReloadingList>();
  auto nav = std::make_shared<UINavigationController>(list);
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  RunLoop::main().pump();

  // Pushing another screen and popping it back makes the list appear again, which reloads with
  // rows now 5. layoutIfNeeded then places cells before the pump runs whatever is still queued,
  // and the checks after it require all five rows, with row 4 titled r4.
  nav->pushViewController(std::make_shared<UIViewController>(), false);
  list->rows = 5;
  nav->popViewControllerAnimated(false);
  list->tableView()->layoutIfNeeded();
  RunLoop::main().pump();

  ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 5);
  EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 4})->textLabel()->text(), "r4");
  // Cleanup is done by hand because this test has no fixture.
  window.reset();
  UIApplication::resetForTesting();
  DeviceProfile::setCurrent(std::nullopt);
}

}  // namespace
}  // namespace kw::testing
