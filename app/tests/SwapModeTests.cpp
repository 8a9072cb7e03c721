// The Swap Mode menu and its script screens, driven through the text front end: what each
// selection hands the installer, the empty lists, the check marks, the previews, and one
// whole apply from the menu to the replaced system files.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/tests/KernwellAppTest.h"
#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/FontModel.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/Utilities.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UINavigationController.h"

namespace {

using fontengine::kFontTypeArabic;
using fontengine::kFontTypeBasic;
using fontengine::kFontTypeChinese;
using fontengine::kFontTypeEmoji;
using fontengine::kFontTypeHebrew;
using fontengine::kFontTypeJapanese;
using fontengine::kFontTypeKhmer;
using fontengine::kFontTypeKorean;
using fontengine::kFontTypeThai;

// The value that, written into a slot, restores that slot's stock font. The restore row fills the
// script's slots with it, and after an apply the saved Config holds it in every slot the user did
// not pick.
const std::string kBackup = "Kernwell Backup";
// A text front end command that selects the tab at index 1, which the tests below treat as the
// Swap Mode menu.
constexpr const char* kSwapModeTab = "tab 1";

// One Swap Mode menu row: its "section.row" address, the title expected on the navigation bar, the
// font type it lists, the slot indices a pick fills, and the suppress flag the installer is
// expected to carry.
struct Script {
  const char* menuRow;
  const char* title;
  uint64_t type;
  std::vector<size_t> slots;
  // True only for Basic, Hebrew and Thai, the three rows whose slot lists include all of slots 0
  // to 3.
  bool suppress;
};

const std::vector<Script>& scripts() {
  // Built once as a function-local static and kept in menu address order. Several tests walk it
  // and tap each row by its address.
  static const std::vector<Script> all = {
      {"0.0", "Basic", kFontTypeBasic, {0, 1, 2, 3}, true},
      {"1.0", "Emoji", kFontTypeEmoji, {9}, false},
      {"2.0", "Arabic", kFontTypeArabic, {2, 4}, false},
      {"2.1", "Chinese", kFontTypeChinese, {5}, false},
      {"2.2", "Hebrew", kFontTypeHebrew, {0, 1, 2, 3, 7}, true},
      {"2.3", "Japanese", kFontTypeJapanese, {6}, false},
      {"2.4", "Khmer", kFontTypeKhmer, {10}, false},
      {"2.5", "Korean", kFontTypeKorean, {2, 3, 11}, false},
      {"2.6", "Thai", kFontTypeThai, {0, 1, 2, 3, 8}, true},
  };
  return all;
}

// Twelve "skip" entries with `value` in `slots`.
std::vector<std::string> pendingArray(const std::vector<size_t>& slots, const std::string& value) {
  // Every slot starts as kSkip and only the listed indices are overwritten. For example,
  // pendingArray({2, 4}, "Sample") gives "Sample" at indices 2 and 4 and kSkip everywhere else. An
  // index at or past kSlotCount would fall outside the vector.
  std::vector<std::string> config(fontengine::kSlotCount, std::string(fontengine::kSkip));
  for (size_t slot : slots) config[slot] = value;
  return config;
}

// "S.R" of the first row whose text (after its address) is `text`, or "" when none.
std::string rowOf(const std::string& drawing, const std::string& text) {
  std::istringstream stream(drawing);
  std::string line;
  while (std::getline(stream, line)) {
    // Skips the indent and any '*' selection mark, so a selected line "*1.0  Foo" still yields the
    // address "1.0".
    size_t start = line.find_first_not_of(" *");
    if (start == std::string::npos) continue;
    // The address ends at the first double space, which separates it from the row text.
    size_t space = line.find("  ", start);
    if (space == std::string::npos) continue;
    std::string rest = line.substr(space + 2);
    // Drops the 12-character "<checkmark> " prefix, so checked and unchecked rows match by the
    // same plain text.
    if (rest.starts_with("<checkmark> ")) rest = rest.substr(12);
    // The text must match exactly or be followed by two spaces. "Zapfino  (i)" matches "Zapfino",
    // but "Zapfino Bold" would not.
    if (rest == text || rest.starts_with(text + "  ")) return line.substr(start, space - start);
  }
  return {};
}

class SwapModeTest : public KernwellAppTest {
 protected:
  // Fetches the shared installer again on each call, rather than holding it in the fixture.
  std::shared_ptr<FontsInstallerManager> installer() {
    return FontsInstallerManager::fontsInstallerManager();
  }
  std::shared_ptr<kw::UIViewController> topScreen() {
    // Null when the selected tab is not a navigation controller, so the cast in the callers also
    // fails.
    auto navigation = std::dynamic_pointer_cast<kw::UINavigationController>(
        delegate_->tabBarController()->selectedViewController());
    return navigation ? navigation->topViewController() : nullptr;
  }
};

TEST_F(SwapModeTest, EachScriptScreenHandsTheInstallerItsSlots) {
  // One font called "Sample" per script type, registered before launch, so every script screen has
  // a row to tap.
  for (const Script& s : scripts()) addListedFont(s.type, "Sample");
  launch();
  run(kSwapModeTab);
  for (const Script& s : scripts()) {
    SCOPED_TRACE(s.title);
    std::string screen = run(std::string("tap ") + s.menuRow);
    EXPECT_NE(screen.find(std::string("[< Swap Mode]  ") + s.title), std::string::npos) << screen;
    // Every script screen, Basic included, carries the restore row at 0.0.
    EXPECT_FALSE(lines(screen, "0.0  Restore the original fonts").empty()) << screen;

    std::string row = rowOf(screen, "Sample");
    ASSERT_FALSE(row.empty()) << screen;
    // Tapping the font row raises the confirmation alert. The pending slots and the suppress flag
    // are already set before the alert is answered.
    std::string confirm = run("tap " + row);
    EXPECT_FALSE(lines(confirm, "+-- Kernwell --").empty()) << confirm;
    EXPECT_EQ(installer()->fontsToApply(), pendingArray(s.slots, "Sample"));
    EXPECT_EQ(installer()->suppressOptionalMissingFilesErrors(), s.suppress);
    // Declining leaves the pending array as the selection made it.
    run("alert 0");
    EXPECT_EQ(DataProvider::dataProvider()->configToBeApplied(), pendingArray(s.slots, "Sample"));

    // The restore row fills the same slots as the font did, but with kBackup instead of the font
    // name.
    run("tap 0.0");
    EXPECT_EQ(installer()->fontsToApply(), pendingArray(s.slots, kBackup));
    EXPECT_EQ(installer()->suppressOptionalMissingFilesErrors(), s.suppress);
    run("alert 0");
    // Returns to the menu, so the next iteration's menuRow address refers to the menu and not to
    // this script's screen.
    run("back");
  }
  // No script screen in the loop opened a URL. A URL is opened only by the install row on an empty
  // list.
  EXPECT_TRUE(openedURLs_.empty());
}

TEST_F(SwapModeTest, TheBasicRestoreEntryActsLikeTheRestoreRow) {
  addListedFont(kFontTypeBasic, "avenir");
  addListedFont(kFontTypeBasic, "Zapfino");
  launch();
  std::string screen = runAll({kSwapModeTab, "tap 0.0"});
  // Plain byte order: capitals before small letters, the restore entry among them.
  EXPECT_EQ(rowOf(screen, "Kernwell Backup"), "1.0");
  EXPECT_EQ(rowOf(screen, "Zapfino"), "1.1");
  EXPECT_EQ(rowOf(screen, "avenir"), "1.2");
  // Nothing applied yet: every slot holds the stock font, so the entry is checked.
  EXPECT_FALSE(lines(screen, "1.0  <checkmark> Kernwell Backup  (i)").empty()) << screen;
  EXPECT_FALSE(lines(screen, "1.1  Zapfino  (i)").empty()) << screen;
  // Row 1.0 here is the backup entry in the font list. It stages slots 0 to 3 with kBackup and
  // suppression on, just as the restore row does.
  run("tap 1.0");
  EXPECT_EQ(installer()->fontsToApply(), pendingArray({0, 1, 2, 3}, kBackup));
  EXPECT_TRUE(installer()->suppressOptionalMissingFilesErrors());
}

TEST_F(SwapModeTest, AnEmptyListOffersThePackageManagerAndStillRestores) {
  launch();
  run(kSwapModeTab);
  for (const Script& s : scripts()) {
    // Only the non-Basic scripts are walked here.
    if (s.type == kFontTypeBasic) continue;
    SCOPED_TRACE(s.title);
    // Cleared on each pass, so the equality check below sees only this screen's tap.
    openedURLs_.clear();
    std::string screen = run(std::string("tap ") + s.menuRow);
    EXPECT_FALSE(lines(screen, "1.0  No fonts yet: install one  >").empty()) << screen;
    // The single install row is the only line in section 1.
    EXPECT_EQ(lines(screen, "1.").size(), 1u) << screen;

    std::string after = run("tap 1.0");
    // The install row opens the package manager's URL instead of asking for confirmation.
    EXPECT_EQ(openedURLs_, std::vector<std::string>{"cydia://"});
    EXPECT_TRUE(lines(after, "+--").empty()) << "no confirmation: " << after;
    EXPECT_TRUE(installer()->fontsToApply().empty());
    // The install row stays selected.
    EXPECT_FALSE(lines(after, "*1.0").empty()) << after;

    // The restore row restores the script's stock fonts even with no user font left.
    run("tap 0.0");
    // Still one URL: the restore row stages a change and opens nothing.
    EXPECT_EQ(openedURLs_.size(), 1u);
    EXPECT_EQ(installer()->fontsToApply(), pendingArray(s.slots, kBackup));
    run("alert 0");
    // Clears the staged array, so the next pass can expect fontsToApply() to be empty after its
    // install tap.
    installer()->resetForTesting();
    run("back");
  }
}

TEST_F(SwapModeTest, TheAppliedFontIsChecked) {
  struct Case {
    const char* what;
    const char* menuRow;
    uint64_t type;
    std::vector<std::pair<size_t, std::string>> applied;
    bool checked;
  };
  // Each case writes X into the listed slots and asks whether the script screen checks X. For
  // example, Korean with X in slot 11 is checked, but X in slots 2 and 3 alone is not. Basic is
  // checked with X in slot 2 alone.
  const Case cases[] = {
      {"Korean in its own slot", "2.5", kFontTypeKorean, {{11, "X"}}, true},
      {"Korean in slots 2 and 3 only", "2.5", kFontTypeKorean, {{2, "X"}, {3, "X"}}, false},
      {"Chinese", "2.1", kFontTypeChinese, {{5, "X"}}, true},
      {"Chinese applied elsewhere", "2.1", kFontTypeChinese, {{6, "X"}}, false},
      {"Basic in the keyboard slot only", "0.0", kFontTypeBasic, {{2, "X"}}, true},
      {"Hebrew in the Latin slots only", "2.2", kFontTypeHebrew, {{0, "X"}, {3, "X"}}, false},
      {"Hebrew in its own slot", "2.2", kFontTypeHebrew, {{7, "X"}}, true},
      {"Emoji", "1.0", kFontTypeEmoji, {{9, "X"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    addListedFont(c.type, "X");
    addListedFont(c.type, "Y");
    // Starts from a fresh configuration and writes X only into the case's slots. The result is
    // saved as the applied state before launch reads it.
    std::vector<std::string> config = fontengine::freshConfiguration();
    for (const auto& [slot, name] : c.applied) config[slot] = name;
    writeAppliedConfig(config);
    launch();
    std::string screen = runAll({kSwapModeTab, std::string("tap ") + c.menuRow});
    std::string row = rowOf(screen, "X");
    ASSERT_FALSE(row.empty()) << screen;
    // Exactly one checked X row when the case expects a check, and none otherwise.
    EXPECT_EQ(lines(screen, row + "  <checkmark> X").size(), c.checked ? 1u : 0u) << screen;
    // Y is listed but never applied, so it is never checked.
    EXPECT_TRUE(lines(screen, rowOf(screen, "Y") + "  <checkmark>").empty()) << screen;
    EXPECT_TRUE(lines(screen, "0.0  <checkmark>").empty()) << "the restore row is never checked";
  }
}

TEST_F(SwapModeTest, TheDetailButtonOpensTheFontsPreview) {
  struct Case {
    const char* menuRow;
    uint64_t type;
  };
  const Case cases[] = {
      {"2.1", kFontTypeChinese}, {"1.0", kFontTypeEmoji}, {"2.5", kFontTypeKorean}};
  for (const Case& c : cases) addListedFont(c.type, "Preview Me");
  launch();
  run(kSwapModeTab);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menuRow);
    run(std::string("tap ") + c.menuRow);
    // Taps the (i) accessory of the first font row, which pushes the preview.
    std::string preview = run("detail 1.0");
    EXPECT_NE(preview.find(kw::localized("TXT_PREVIEW")), std::string::npos) << preview;
    auto screen = std::dynamic_pointer_cast<FontPreviewWebViewController>(topScreen());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->fontName(), "Preview Me");
    // The preview receives the script's font type, converted to the signed type it stores.
    EXPECT_EQ(screen->fontType(), static_cast<int64_t>(c.type));
    // Opening a preview stages nothing for the installer.
    EXPECT_TRUE(installer()->fontsToApply().empty());
    // Two pops: from the preview to the script screen, then back to the menu.
    runAll({"back", "back"});
  }
}

TEST_F(SwapModeTest, ApplyingAChineseFontReplacesTheSystemFilesAndIsCheckedAfterRestart) {
  installStockFonts({5});
  installUserFont(5, "Yuan");
  launch();
  std::string screen = runAll({kSwapModeTab, "tap 2.1"});
  EXPECT_FALSE(lines(screen, "1.0  Yuan  (i)").empty()) << screen;
  std::vector<std::string> stock;
  // The stock contents are captured before the apply, so the copies made by the apply can be
  // compared with them afterwards.
  for (const auto& file : slot(5).files) stock.push_back(contents(systemFile(file.fileName)));

  // "alert 1" accepts the confirmation, whereas "alert 0" declines it. The accept leads to exactly
  // one respring.
  runAll({"tap 1.0", "alert 1"});
  ASSERT_EQ(respringsSeen().size(), 1u);

  const auto files = slot(5).files;
  // For each file in slot 5, the system file now holds Yuan's bytes, while the original and backup
  // folders hold the stock bytes.
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].fileName);
    EXPECT_EQ(contents(systemFile(files[i].fileName)),
              contents(userFontPath(5, "Yuan", files[i].fileName)));
    EXPECT_EQ(contents(std::string(kOriginalFontsFolder) + files[i].fileName), stock[i]);
    EXPECT_EQ(contents(std::string(kBackupFontsFolder) + files[i].fileName), stock[i]);
  }
  kw::Value config = readPlistFile(kStateFilePath)["Config"];
  // The saved state has one entry per slot: "Yuan" at index 5 and kBackup at every other index.
  ASSERT_EQ(config.count(), fontengine::kSlotCount);
  for (size_t i = 0; i < fontengine::kSlotCount; ++i) {
    EXPECT_EQ(config[i], kw::Value(i == 5 ? "Yuan" : kBackup)) << i;
  }

  // A fresh launch reads the saved state back, so the check mark comes from disk and not from
  // memory.
  screen = launch();
  screen = runAll({kSwapModeTab, "tap 2.1"});
  EXPECT_FALSE(lines(screen, "1.0  <checkmark> Yuan  (i)").empty()) << screen;
}

}  // namespace
