// The roads on which the stock fonts could be lost, each taken from a fresh device root as a
// user would: starts of the application (under a system version), applies and restores
// confirmed through the installer's alerts. At the end every system file of the slots the road
// restores holds its stock bytes again (or is absent where the system had none), the stock
// copies hold nothing but stock bytes, and the record says "Kernwell Backup" for those slots.
// A road that cannot record what it applies ends on an alert and changes no system file. The
// next start shows what the last real pass could not do, headed by what it did apply, and
// nothing when it did all it set out to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FontsInstallerManagerTest.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/Utilities.h"
#include "platform/testing/Spin.h"

namespace fs = std::filesystem;

namespace {

const std::string kBackup(fontengine::kKernwellBackup);
constexpr std::string_view kStateFolder = "/private/var/mobile/Library/Kernwell2";

// What stands in the installer's way, from the start of a step on.
enum class Blocker {
  kNone,
  // The state file cannot be written: nothing in its folder can be created, replaced or
  // removed, or a folder stands in its place.
  kStateFolderImmutable,
  kFolderInPlaceOfTheStateFile,
  kFileInPlaceOfTheBackupFolder,  // no system file that exists can be backed up
};

struct Step {
  std::string systemVersion;
  std::vector<std::pair<size_t, std::string>> fonts;  // the screen's slots and their value
  bool suppress = false;                              // the basic Latin screens' flag
  Blocker blocker = Blocker::kNone;
  Blocker blockerBeforeContinuing = Blocker::kNone;  // once the partial errors are shown
  // Before the start: the stock files that the user puts back by hand where the system had
  // them, and the names that the state file is made to list as files the system had none of.
  std::vector<std::string> putBackByHand = {};
  std::vector<std::string> listedAsAbsent = {};
};

struct Road {
  std::string name;
  std::vector<size_t> stockSlots;         // the system holds these slots' files
  std::vector<std::string> withoutFiles;  // but not these
  std::vector<Step> steps;
  std::vector<size_t> restoredSlots;      // whose files hold the stock bytes at the end
  std::string lastAlert = {};             // the last step ends on it ("": on a respring)
  std::string noticeAtTheNextStart = {};  // what the start after the last step shows
};

std::vector<std::pair<size_t, std::string>> slotsOf(std::vector<size_t> slots,
                                                    const std::string& value) {
  std::vector<std::pair<size_t, std::string>> fonts;
  for (size_t index : slots) fonts.emplace_back(index, value);
  return fonts;
}

const std::vector<size_t> kBasic = {0, 1, 2, 3};

const std::string kNotRecorded =
    "Errors:\n\ncannot record in /private/var/mobile/Library/Kernwell2/Info.plist\n";

const Step kBasicRestore = {"8.1", slotsOf(kBasic, kBackup), true};

void PrintTo(const Road& road, std::ostream* out) {
  *out << road.name;
}

const Road kRoads[] = {
    {"VersionChangeAfterAnApplyThenRestore",
     {5},
     {},
     {{"8.1", {{5, "One"}}}, {"8.4", {{5, kBackup}}}},
     {5}},
    {"VersionChangeAfterAnApplyThenAnotherApplyThenRestore",
     {5, 7},
     {},
     {{"8.1", {{5, "One"}, {7, "One"}}},
      {"8.4", {{5, "Two"}}},
      {"8.4", {{5, kBackup}, {7, kBackup}}}},
     {5, 7}},
    {"NoKeycapsBasicApplyChineseApplyBasicRestore",
     {0, 1, 2, 3, 5},
     {"Keycaps.ttc"},
     {{"8.1", slotsOf(kBasic, "One"), true},
      {"8.1", {{5, "One"}}},
      {"8.1", slotsOf(kBasic, kBackup), true}},
     kBasic},
    {"NoEmojiEmojiApplyChineseApplyEmojiRestore",
     {5, 9},
     {"AppleColorEmoji.ttf", "AppleColorEmoji@2x.ttf"},
     {{"8.1", {{9, "One"}}}, {"8.1", {{5, "One"}}}, {"8.1", {{9, kBackup}}}},
     {9}},
    {"StateFolderImmutable",
     {7},
     {},
     {{"8.1", {{7, "One"}}, false, Blocker::kStateFolderImmutable}},
     {7},
     kNotRecorded},
    {"FolderInPlaceOfTheStateFile",
     {7},
     {},
     {{"8.1", {{7, "One"}}, false, Blocker::kFolderInPlaceOfTheStateFile}},
     {7},
     kNotRecorded},
    {"StateFolderImmutableOnceThePartialErrorsAreShown",
     {5, 7},
     {},
     {{"8.1", {{5, "Nowhere"}, {7, "One"}}, false, Blocker::kNone, Blocker::kStateFolderImmutable}},
     {5, 7},
     kNotRecorded},
    // The keyboard file an apply created is taken away by the restore, and the stock one the
    // user then puts back is the system's own: the next apply keeps its stock copy, and the
    // restore after it puts it back.
    {"NoKeycapsBasicApplyRestoreStockPutBackBasicApplyRestore",
     kBasic,
     {"Keycaps.ttc"},
     {{"8.1", slotsOf(kBasic, "One"), true},
      kBasicRestore,
      {.systemVersion = "8.1",
       .fonts = slotsOf(kBasic, "One"),
       .suppress = true,
       .putBackByHand = {"Keycaps.ttc"}},
      kBasicRestore},
     kBasic},
    // A state file that lists a system file the system has, before its stock copy is taken
    // and once it is: the file is the system's own all the same.
    {"StockHeitiListedAsAbsentChineseApplyRestore",
     {5},
     {},
     {{.systemVersion = "8.1", .fonts = {{5, "One"}}, .listedAsAbsent = {"STHeiti-Light.ttc"}},
      {"8.1", {{5, kBackup}}}},
     {5}},
    {"ChineseApplyHeitiListedAsAbsentRestore",
     {5},
     {},
     {{"8.1", {{5, "One"}}},
      {.systemVersion = "8.1", .fonts = {{5, kBackup}}, .listedAsAbsent = {"STHeiti-Light.ttc"}}},
     {5}},
    // The Hebrew file cannot be backed up once the pass is under way, and the emoji files,
    // which the system had none of, need no backup: the pass applies one slot of two.
    {"BackupFolderBlockedDuringAPartlyAppliedPass",
     {7, 9},
     {"AppleColorEmoji.ttf", "AppleColorEmoji@2x.ttf"},
     {{"8.1", {{7, "One"}, {9, "One"}}, false, Blocker::kFileInPlaceOfTheBackupFolder}},
     {7},
     "",
     "Some files fail:\n\ncannot back up ArialHB.ttc\n"},
};

class StockFontRoad : public FontsInstallerManagerTest, public ::testing::WithParamInterface<Road> {
 protected:
  // A start of the application under a system version: fresh objects, in their order.
  void start(const std::string& systemVersion) {
    setProfile(systemVersion);
    restart();
    FontsInstallerManager::resetForTesting();
    Utilities::resetForTesting();
    kw::UIAlertView::resetForTesting();
    Utilities::utilities();
  }

  void block(Blocker blocker) {
    switch (blocker) {
      case Blocker::kNone:
        return;
      case Blocker::kFolderInPlaceOfTheStateFile:
        fs::remove(hostPath(kStateFilePath));
        makeFolder(std::string(kStateFilePath) + "/in-the-way");
        return;
      case Blocker::kStateFolderImmutable:
        freezeFolder(kStateFolder);
        return;
      case Blocker::kFileInPlaceOfTheBackupFolder:
        fs::remove_all(hostPath(kBackupFontsFolder));
        writeFile(std::string(kBackupFontsFolder).substr(0, kBackupFontsFolder.size() - 1),
                  "in the way");
        return;
    }
  }

  // Lists `names` in the state file, as a state file of an earlier run may, beside what it
  // holds.
  void listAsAbsent(const std::vector<std::string>& names, const std::string& systemVersion) {
    if (names.empty()) return;
    start(systemVersion);
    auto persistent = PersistentDataManager::persistentDataManager();
    std::vector<std::string> absent = persistent->originalFontsAbsent();
    absent.insert(absent.end(), names.begin(), names.end());
    persistent->setOriginalFontsAbsent(absent);
    ASSERT_TRUE(persistent->writePlist(kStateFilePath));
  }

  // Puts the stock files set aside at the beginning back in place; they are stock from now on.
  void putBack(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      fs::copy_file(setAside(name), hostPath(systemFile(name)));
      stock_[name] = contents(systemFile(name));
    }
  }

  fs::path setAside(const std::string& name) const { return root() / "set-aside" / name; }

  // Runs one step as the user would: confirm, and continue past partial errors. True when it
  // ended on the respring.
  bool run(const Step& step) {
    putBack(step.putBackByHand);
    listAsAbsent(step.listedAsAbsent, step.systemVersion);
    start(step.systemVersion);
    block(step.blocker);
    std::vector<std::string> fonts = pending(step.fonts);
    const size_t respringsBefore = respringsSeen().size();
    auto installer = FontsInstallerManager::fontsInstallerManager();
    EXPECT_TRUE(installer->applyFontsArray(fonts, step.suppress));
    press(1);
    if (auto alert = topAlert(); alert && alert->tag() == kInstallerAlertPartialErrors) {
      block(step.blockerBeforeContinuing);
      press(1);
    }
    return respringsSeen().size() > respringsBefore;
  }

  // What each system file holds where the system has it, "(absent)" where it has none.
  std::map<std::string, std::string> stock_;
};

TEST_P(StockFontRoad, TheStockFontsAreThereAgainAtTheEnd) {
  const Road& road = GetParam();
  installStockFonts(road.stockSlots);
  if (std::find(road.stockSlots.begin(), road.stockSlots.end(), 2) != road.stockSlots.end()) {
    // The stock keyboard holds the faces that this phone's keyboard loads, as the user's does.
    placeFonts({{systemFile("Keycaps.ttc"), FontRecipe{"Keycaps", "", "DejaVuSerif.ttf", true}}});
  }
  fs::create_directories(root() / "set-aside");
  for (const std::string& file : road.withoutFiles) {
    fs::rename(hostPath(systemFile(file)), setAside(file));
  }
  for (size_t index : road.stockSlots) {
    for (const char* name : {"One", "Two"}) {
      installUserFont(index, name);
      // The keyboard of this phone loads its faces by name.
      if (index == 2) {
        placeFonts({{userFontPath(2, name, "Keycaps.ttc"),
                     FontRecipe{"Keycaps", "", "DejaVuSans.ttf", true}}});
      }
    }
  }
  for (size_t index = 0; index < fontengine::kSlotCount; ++index) {
    for (const fontengine::SlotFile& file : slot(index).files) {
      stock_[file.fileName] = contents(systemFile(file.fileName));
    }
  }

  for (size_t i = 0; i < road.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const bool last = i + 1 == road.steps.size();
    const bool resprung = run(road.steps[i]);
    ASSERT_FALSE(HasFailure());
    if (!last || road.lastAlert.empty()) {
      ASSERT_TRUE(resprung) << (topAlert() ? topAlert()->message() : "(no alert)");
    } else {
      EXPECT_FALSE(resprung);
      ASSERT_NE(topAlert(), nullptr);
      EXPECT_EQ(topAlert()->tag(), kInstallerAlertErrors);
      EXPECT_EQ(topAlert()->message(), road.lastAlert);
    }
  }

  for (size_t index : road.restoredSlots) {
    for (const fontengine::SlotFile& file : slot(index).files) {
      EXPECT_EQ(contents(systemFile(file.fileName)), stock_[file.fileName]) << file.fileName;
    }
  }
  for (const auto& entry : fs::directory_iterator(hostPath(kOriginalFontsFolder))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(fingerprint(entry.path()), stock_[name]) << "stock copy of " << name;
  }
  thawFolders();
  start(road.steps.back().systemVersion);
  const std::vector<std::string> applied =
      PersistentDataManager::persistentDataManager()->appliedConfig();
  for (size_t index : road.restoredSlots) EXPECT_EQ(applied[index], kBackup) << "slot " << index;
  FontsInstallerManager::fontsInstallerManager();
  if (road.noticeAtTheNextStart.empty()) {
    kw::testing::drainMain();
    EXPECT_EQ(topAlert(), nullptr) << topAlert()->message();
  } else {
    ASSERT_TRUE(kw::testing::spinMainUntil([] { return topAlert() != nullptr; }));
    EXPECT_EQ(topAlert()->tag(), kInstallerAlertErrors);
    EXPECT_EQ(topAlert()->message(), road.noticeAtTheNextStart);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, StockFontRoad, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param.name;
                         });

}  // namespace
