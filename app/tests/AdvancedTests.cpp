// The Advanced screens of Swap Mode: the four Latin slots one by one, their pending and
// applied values, and the array the apply row hands the installer.
#include <gtest/gtest.h>

#include "app/swapmode/AdvancedViewController.h"
#include "app/tests/KernwellAppTest.h"
#include "fontengine/FontModel.h"
#include "fontengine/FontsInstallerManager.h"

namespace {

// Keeps the skip marker as a std::string so it can appear in the expected vectors.
const std::string kSkip(fontengine::kSkip);

class AdvancedTest : public KernwellAppTest {
 protected:
  // Fonts A to D applied in the Latin slots, F and G offered, and one Chinese font whose
  // declined selection leaves every Latin slot "skip" in the pending array.
  void SetUp() override {
    KernwellAppTest::SetUp();
    // Starts from a fresh configuration and stores A to D in the first four slots, the Latin ones
    // the Advanced rows show.
    std::vector<std::string> config = fontengine::freshConfiguration();
    config[0] = "A";
    config[1] = "B";
    config[2] = "C";
    config[3] = "D";
    writeAppliedConfig(config);
    addListedFont(fontengine::kFontTypeBasic, "F");
    addListedFont(fontengine::kFontTypeBasic, "G");
    addListedFont(fontengine::kFontTypeChinese, "Ming");
    launch();
    // The tests start on tab 1, whose table holds the Advanced screen at 0.1.
    run("tab 1");
  }
  // Opens Chinese (2.1), selects Ming (1.0), declines the alert and goes back, so that a pending
  // array exists whose Latin slots are all skip.
  void declineChineseSelection() { runAll({"tap 2.1", "tap 1.0", "alert 0", "back"}); }
  std::string openAdvanced() { return run("tap 0.1"); }
  std::vector<std::string> applied() {
    return FontsInstallerManager::fontsInstallerManager()->fontsToApply();
  }
};

// While the Latin slots are skip, each row shows its applied font in dark gray.
TEST_F(AdvancedTest, SlotRowsShowTheAppliedFontsWhileNothingIsPending) {
  declineChineseSelection();
  std::string screen = openAdvanced();
  EXPECT_NE(screen.find("[< Swap Mode]  Advanced"), std::string::npos) << screen;
  for (const char* row : {"0.0  Camera | A {darkgray}  >", "0.1  iBooks | B {darkgray}  >",
                          "0.2  Keyboard | C {darkgray}  >", "0.3  System | D {darkgray}  >",
                          "1.0  Apply and respring"}) {
    EXPECT_EQ(lines(screen, row).size(), 1u) << row << "\n" << screen;
  }
}

TEST_F(AdvancedTest, AChoiceOnTheDetailScreenStaysPendingInBlueUntilApplied) {
  declineChineseSelection();
  openAdvanced();
  std::string detail = run("tap 0.1");
  EXPECT_NE(detail.find("[< Advanced]  iBooks"), std::string::npos) << detail;
  EXPECT_EQ(lines(detail, "-- Current font --").size(), 1u) << detail;
  EXPECT_EQ(lines(detail, "0.0  B").size(), 1u) << detail;
  EXPECT_EQ(lines(detail, "-- Available fonts --").size(), 1u) << detail;
  EXPECT_EQ(lines(detail, "1.0  F  (i)").size(), 1u) << detail;
  EXPECT_EQ(lines(detail, "1.1  G  (i)").size(), 1u) << detail;
  EXPECT_EQ(lines(detail, "1.2  Kernwell Backup  (i)").size(), 1u) << detail;

  // Choosing an available font pops back to Advanced and shows it in blue for iBooks only.
  std::string back = run("tap 1.0");
  EXPECT_NE(back.find("[< Swap Mode]  Advanced"), std::string::npos) << "popped: " << back;
  EXPECT_EQ(lines(back, "0.1  iBooks | F {blue}").size(), 1u) << back;
  EXPECT_EQ(lines(back, "0.0  Camera | A {darkgray}").size(), 1u) << back;

  run("tap 1.0");
  // Only iBooks, slot 1, carries F; every other slot of the twelve is skip.
  EXPECT_EQ(applied(), (std::vector<std::string>{kSkip, "F", kSkip, kSkip, kSkip, kSkip, kSkip,
                                                 kSkip, kSkip, kSkip, kSkip, kSkip}));
  EXPECT_FALSE(
      FontsInstallerManager::fontsInstallerManager()->suppressOptionalMissingFilesErrors());
}

TEST_F(AdvancedTest, TheCurrentFontRowMakesThePendingValueTheAppliedOne) {
  declineChineseSelection();
  openAdvanced();
  // Detail row 1.2, the third available entry, is Kernwell Backup.
  runAll({"tap 0.2", "tap 1.2"});  // Keyboard: the restore entry, pending in blue
  std::string screen = run("draw");
  EXPECT_EQ(lines(screen, "0.2  Keyboard | Kernwell Backup {blue}").size(), 1u) << screen;
  // Choosing the current font row puts the applied value C back in place of the pending one.
  screen = runAll({"tap 0.2", "tap 0.0"});
  EXPECT_EQ(lines(screen, "0.2  Keyboard | C {darkgray}").size(), 1u) << screen;
  run("tap 1.0");
  // The slot is written again with its applied font.
  EXPECT_EQ(applied(), (std::vector<std::string>{kSkip, kSkip, "C", kSkip, kSkip, kSkip, kSkip,
                                                 kSkip, kSkip, kSkip, kSkip, kSkip}));
}

// Basic's declined choice of F fills all four Latin slots, so every Advanced row shows it pending.
TEST_F(AdvancedTest, ADeclinedBasicSelectionShowsInEveryRow) {
  runAll({"tap 0.0", "tap 1.0", "alert 0", "back"});  // Basic: F
  std::string screen = openAdvanced();
  for (const char* row : {"0.0  Camera | F {blue}", "0.1  iBooks | F {blue}",
                          "0.2  Keyboard | F {blue}", "0.3  System | F {blue}"}) {
    EXPECT_EQ(lines(screen, row).size(), 1u) << row << "\n" << screen;
  }
  run("tap 1.0");
  EXPECT_EQ(applied(), (std::vector<std::string>{"F", "F", "F", "F", kSkip, kSkip, kSkip, kSkip,
                                                 kSkip, kSkip, kSkip, kSkip}));
}

TEST_F(AdvancedTest, RowTitles) {
  AdvancedViewController advanced;
  // Rows -1 and 4 lie outside the four slots and give an empty title.
  const std::pair<int64_t, std::string> cases[] = {{-1, ""},        {0, "Camera"}, {1, "iBooks"},
                                                   {2, "Keyboard"}, {3, "System"}, {4, ""}};
  for (const auto& [row, title] : cases) {
    EXPECT_EQ(advanced.getViewTitleFromIndexRow(row), title) << row;
  }
}

}  // namespace
