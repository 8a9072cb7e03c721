// The installer over a real device root with real font files: the check pass and its
// alerts, the real pass behind the respring screen, backups and restores, refusals of
// sources that are no fonts, and the errors a real pass leaves for the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "FontsInstallerManagerTest.h"
#include "fontengine/FontsInstallerManager.h"
#include "fontengine/RespringViewController.h"
#include "fontengine/Utilities.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/device/FileManager.h"
#include "platform/process/Process.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace fs = std::filesystem;
using fontengine::kKernwellBackup;

namespace {

class Installer : public FontsInstallerManagerTest {
 protected:
  std::shared_ptr<FontsInstallerManager> installer() {
    Utilities::utilities();
    return FontsInstallerManager::fontsInstallerManager();
  }
  std::vector<std::string> appliedConfig() {
    return PersistentDataManager::persistentDataManager()->appliedConfig();
  }
  std::vector<std::string> appliedWith(const std::vector<std::pair<size_t, std::string>>& set) {
    std::vector<std::string> config = fontengine::freshConfiguration();
    for (const auto& [index, value] : set) config[index] = value;
    return config;
  }
  // Confirms the pending array: the tag 1 alert, then "TXT_YES".
  void confirm(const std::vector<std::string>& fonts, bool suppress = false) {
    ASSERT_TRUE(installer()->applyFontsArray(fonts, suppress));
    auto alert = topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->tag(), kInstallerAlertConfirm);
    EXPECT_EQ(alert->title(), "Kernwell");
    EXPECT_EQ(alert->message(), "Respring?");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "No");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Yes");
    press(1);
  }
  // A window that the application delegate would own, shown.
  std::shared_ptr<kw::UIWindow> showMainWindow() {
    auto window = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
    window->setRootViewController(std::make_shared<kw::UIViewController>());
    window->makeKeyAndVisible();
    return window;
  }
  bool isRespringScreen(const std::shared_ptr<kw::UIWindow>& window) {
    return std::dynamic_pointer_cast<RespringViewController>(window->rootViewController()) !=
           nullptr;
  }
};

// The Chinese screen's array, with a font that lacks one of the four Heiti files: one error,
// the tag 2 alert, and after continuing the other three files are replaced.
TEST_F(Installer, ChineseFontLackingOneFileOffersToContinueAndReplacesTheOthers) {
  installStockFonts({5});
  installUserFont(5, "Ming", {"STHeiti-Light.ttc", "STHeiti-Medium.ttc", "STHeiti-UltraLight.ttc"});
  auto window = showMainWindow();

  confirm(pending({{5, "Ming"}}));
  auto alert = topAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->tag(), kInstallerAlertPartialErrors);
  EXPECT_EQ(installer()->errors(), "missing Ming.font/STHeiti-Thin.ttc\n");
  EXPECT_FALSE(installer()->showAccessibilityBoldWarning());
  EXPECT_EQ(alert->message(),
            "Some files fail:\n\nmissing Ming.font/STHeiti-Thin.ttc\n\nContinue anyway?");
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "Continue");
  // The check pass changed no font file.
  fontengine::SlotFile light = slot(5).files[0];
  EXPECT_EQ(contents(systemFile("STHeiti-Light.ttc")), bytesOf(stockRecipe(light), true));
  EXPECT_TRUE(respringsSeen().empty());

  press(1);
  EXPECT_TRUE(isRespringScreen(window));
  EXPECT_EQ(appliedConfig(), appliedWith({{5, "Ming"}}));
  for (const char* file : {"STHeiti-Light.ttc", "STHeiti-Medium.ttc", "STHeiti-UltraLight.ttc"}) {
    EXPECT_EQ(contents(systemFile(file)), contents(userFontPath(5, "Ming", file))) << file;
    EXPECT_EQ(contents(std::string(kBackupFontsFolder) + file), bytesOf(stockRecipe(light), true));
    EXPECT_EQ(contents(std::string(kOriginalFontsFolder) + file),
              bytesOf(stockRecipe(light), true));
  }
  EXPECT_EQ(contents(systemFile("STHeiti-Thin.ttc")), bytesOf(stockRecipe(light), true));
  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
  EXPECT_EQ(respringsSeen(), std::vector<std::string>{"killall -9 SpringBoard"});
  // Installed fonts are readable by all and writable by their owner only.
  EXPECT_EQ(fs::status(hostPath(systemFile("STHeiti-Light.ttc"))).permissions(), fs::perms(0644));
}

// The basic Latin screen with the suppress flag and a font of only the ten Helvetica files.
TEST_F(Installer, BasicLatinRunWithSuppressFlagReportsOnlyTheKeyboardAndWarns) {
  installStockFonts({0, 1, 2, 3});
  installUserFont(3, "Grotesk");
  showMainWindow();

  confirm(pending({{0, "Grotesk"}, {1, "Grotesk"}, {2, "Grotesk"}, {3, "Grotesk"}}), true);
  EXPECT_EQ(installer()->errors(), "missing Grotesk.font/Keycaps.ttc\n");
  EXPECT_TRUE(installer()->showAccessibilityBoldWarning());
  auto alert = topAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->tag(), kInstallerAlertPartialErrors);
  EXPECT_EQ(alert->message(),
            "Some files fail:\n\nmissing Grotesk.font/Keycaps.ttc\n\nContinue anyway?\n\n"
            "Turn off bold text.");

  press(1);
  EXPECT_EQ(appliedConfig(), appliedWith({{3, "Grotesk"}}));
  for (const fontengine::SlotFile& file : slot(3).files) {
    EXPECT_EQ(contents(systemFile(file.fileName)),
              contents(userFontPath(3, "Grotesk", file.fileName)))
        << file.fileName;
  }
  EXPECT_EQ(contents(systemFile("Georgia.ttf")), bytesOf(stockRecipe(slot(1).files[0]), false));
}

// Without the flag the same run names the missing DIN Alternate and Georgia files too.
TEST_F(Installer, BasicLatinRunWithoutSuppressFlagNamesOptionalFiles) {
  installStockFonts({0, 1});
  installUserFont(3, "Grotesk");
  installer()->applyFontsArray(pending({{0, "Grotesk"}, {1, "Grotesk"}}), false);
  EXPECT_FALSE(installer()->applyFonts(true));
  EXPECT_EQ(installer()->errors(),
            "missing Grotesk.font/DINAlternate-bold.ttf\nmissing Grotesk.font/Georgia.ttf\n"
            "missing Grotesk.font/GeorgiaBold.ttf\nmissing Grotesk.font/GeorgiaItalic.ttf\n"
            "missing Grotesk.font/GeorgiaBoldItalic.ttf\n");
}

// A Helvetica font may supply "HelveticaNeue.ttc" for "_H_HelveticaNeue.ttc" and
// "_UH_HelveticaNeue.ttc"; the prefixed name wins when both exist, and an error names the
// alternative when neither does.
TEST_F(Installer, HelveticaFilesMayComeUnderTheirNamesWithoutPrefix) {
  installStockFonts({3});
  std::vector<std::string> prefixed;
  for (const fontengine::SlotFile& file : slot(3).files) {
    if (file.fileName.find("HelveticaNeue.ttc") == std::string::npos &&
        file.fileName.find("Lights") == std::string::npos) {
      prefixed.push_back(file.fileName);
    }
  }
  installUserFont(3, "Neue", prefixed);
  fontengine::SlotFile neue = slot(3).files[2];
  FontRecipe alternative{"Helvetica Neue Alt", "NeueAlt"};
  placeFonts({{"/private/var/mobile/Library/VoZorez2/Neue.font/HelveticaNeue.ttc", alternative}});

  installer()->applyFontsArray(pending({{3, "Neue"}}), false);
  EXPECT_TRUE(installer()->applyFonts(true));
  EXPECT_EQ(
      installer()->errors(),
      "missing Neue.font/HelveticaNeueLights.ttc\nmissing Neue.font/HelveticaNeueLights.ttc\n");

  EXPECT_TRUE(installer()->applyFonts(false));
  for (const char* file : {"_H_HelveticaNeue.ttc", "_UH_HelveticaNeue.ttc"}) {
    EXPECT_EQ(contents(systemFile(file)), bytesOf(alternative, true)) << file;
  }
  EXPECT_EQ(contents(systemFile("_H_Helvetica.ttc")),
            contents(userFontPath(3, "Neue", "_H_Helvetica.ttc")));
  EXPECT_EQ(contents(systemFile("_H_HelveticaNeueLights.ttc")), bytesOf(stockRecipe(neue), true));
}

// The keyboard file of the iPhone 6 models from system version 8 on must hold the eight
// keyboard faces; other models and older versions take any Keycaps font.
TEST_F(Installer, KeyboardFacesAreRequiredOnlyWhereTheKeyboardLoadsThem) {
  struct Case {
    const char* systemVersion;
    const char* model;
    const char* machine;
    bool withFaces;
    const char* expected;  // the error of the keyboard file, "" for none
  };
  const Case cases[] = {
      {"8.1", "iPhone", "iPhone7,1", false, "not valid Keys.font/Keycaps.ttc"},
      {"8.1", "iPhone", "iPhone7,2", false, "not valid Keys.font/Keycaps.ttc"},
      {"10.3", "iPhone", "iPhone7,2", false, "not valid Keys.font/Keycaps.ttc"},
      {"8.1", "iPhone Simulator", "x86_64", false, "not valid Keys.font/Keycaps.ttc"},
      {"8.1", "iPhone", "iPhone7,1", true, ""},
      {"7.1", "iPhone", "iPhone7,2", false, ""},
      {"8.1", "iPhone", "iPhone6,1", false, ""},
      {"8.1", "iPad", "iPad4,1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + " " + c.systemVersion + (c.withFaces ? " faces" : ""));
    setProfile(c.systemVersion, c.model, c.machine);
    restart();
    FontsInstallerManager::resetForTesting();
    Utilities::resetForTesting();
    std::string keyboardFile = slot(2).files[0].fileName;
    FontRecipe keys = c.withFaces ? FontRecipe{"Keycaps", "", "DejaVuSans.ttf", true}
                                  : FontRecipe{"Keycaps Plain", "KeysPlain"};
    placeFonts(
        {{systemFile(keyboardFile), stockRecipe(slot(2).files[0])},
         {userFontPath(2, "Keys", keyboardFile), keys},
         {userFontPath(2, "Keys", "PhoneKeyCaps.ttf"), userRecipe("Keys", slot(2).files[1])}});
    installer()->applyFontsArray(pending({{2, "Keys"}}), false);
    installer()->applyFonts(true);
    EXPECT_EQ(installer()->errors(), c.expected[0] ? std::string(c.expected) + "\n" : "");
    EXPECT_FALSE(installer()->showAccessibilityBoldWarning());
  }
}

// "Kernwell Backup" before any stock copy was taken: the stock copies are made only when the
// respring screen appears, so every file is missing, nothing changes and the tag 0 alert
// follows; its only button changes nothing.
TEST_F(Installer, RestoreBeforeAnyStockCopyReportsEveryFileAndChangesNothing) {
  installStockFonts({5});
  auto window = showMainWindow();
  auto before = window->rootViewController();

  confirm(pending({{5, std::string(kKernwellBackup)}}));
  EXPECT_EQ(installer()->errors(),
            "missing STHeiti-Light.ttc\nmissing STHeiti-Medium.ttc\nmissing STHeiti-Thin.ttc\n"
            "missing STHeiti-UltraLight.ttc\n");
  auto alert = topAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->tag(), kInstallerAlertErrors);
  EXPECT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
  EXPECT_EQ(alert->message(), "Errors:\n\n" + installer()->errors());

  press(0);
  EXPECT_EQ(topAlert(), nullptr);
  EXPECT_EQ(window->rootViewController(), before);
  EXPECT_FALSE(fs::exists(hostPath(kStateFilePath)));
  EXPECT_TRUE(kw::recordedCommands().empty());
}

// After a real apply the stock copies exist, and restoring puts them back.
TEST_F(Installer, RestoreAfterAnApplyPutsTheStockFilesBack) {
  installStockFonts({7});
  installUserFont(7, "Frank");
  showMainWindow();
  confirm(pending({{7, "Frank"}}));
  EXPECT_EQ(contents(systemFile("ArialHB.ttc")), contents(userFontPath(7, "Frank", "ArialHB.ttc")));

  restart();
  FontsInstallerManager::resetForTesting();
  Utilities::resetForTesting();
  confirm(pending({{7, std::string(kKernwellBackup)}}));
  EXPECT_EQ(contents(systemFile("ArialHB.ttc")), bytesOf(stockRecipe(slot(7).files[0]), true));
  EXPECT_EQ(appliedConfig(), fontengine::freshConfiguration());
}

// A stock copy that is no font file (a folder, an empty file, a link to nothing) is taken
// again from the system file before that is replaced: otherwise the stock font would be
// lost for good, and a restore would fail.
TEST_F(Installer, DamagedStockCopyIsTakenAgainBeforeTheSystemFileIsReplaced) {
  const std::string stock = std::string(kOriginalFontsFolder) + "ArialHB.ttc";
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"folder", [&] { makeFolder(stock + "/inside"); }},
      {"empty file", [&] { writeFile(stock, ""); }},
      {"link to nothing", [&] { link(stock, "/nowhere"); }},
  };
  for (const auto& [damage, make] : damages) {
    SCOPED_TRACE(damage);
    restart();
    FontsInstallerManager::resetForTesting();
    Utilities::resetForTesting();
    fs::remove_all(hostPath("/System"));
    fs::remove_all(hostPath("/private"));
    installStockFonts({7});
    installUserFont(7, "Frank");
    make();
    installer()->applyFontsArray(pending({{7, "Frank"}}), false);
    EXPECT_TRUE(installer()->applyFonts(false));
    EXPECT_EQ(contents(stock), bytesOf(stockRecipe(slot(7).files[0]), true));
    installer()->applyFontsArray(pending({{7, std::string(kKernwellBackup)}}), false);
    EXPECT_TRUE(installer()->applyFonts(false));
    EXPECT_EQ(installer()->errors(), "");
    EXPECT_EQ(contents(systemFile("ArialHB.ttc")), bytesOf(stockRecipe(slot(7).files[0]), true));
  }
}

// An emoji font whose two files both fail gives exactly one text, naming the font.
TEST_F(Installer, EmojiFontWhoseFilesBothFailGivesOneError) {
  placeFonts(
      {{userFontPath(9, "Faces", "AppleColorEmoji.ttf"), FontRecipe{"Not Emoji", "NotEmoji"}},
       {userFontPath(9, "Faces", "AppleColorEmoji@2x.ttf"), FontRecipe{"Not Emoji", "NotEmoji"}}});
  showMainWindow();
  confirm(pending({{9, "Faces"}}));
  EXPECT_EQ(installer()->errors(), "not valid Faces\n");
  ASSERT_NE(topAlert(), nullptr);
  EXPECT_EQ(topAlert()->tag(), kInstallerAlertErrors);
}

// The emoji slot copies even when the system has no emoji file; one good file is enough.
TEST_F(Installer, EmojiFilesAreWrittenEvenWhenTheSystemHasNone) {
  installUserFont(9, "Faces", {"AppleColorEmoji@2x.ttf"});
  makeFolder(fontengine::kSystemFontCacheFolder);
  installer()->applyFontsArray(pending({{9, "Faces"}}), false);
  EXPECT_TRUE(installer()->applyFonts(false));
  EXPECT_EQ(installer()->errors(), "");
  EXPECT_EQ(contents(systemFile("AppleColorEmoji@2x.ttf")),
            contents(userFontPath(9, "Faces", "AppleColorEmoji@2x.ttf")));
  EXPECT_FALSE(fs::exists(hostPath(systemFile("AppleColorEmoji.ttf"))));
  EXPECT_EQ(appliedConfig(), appliedWith({{9, "Faces"}}));
}

// Sources that are no fonts fail the family check cleanly: nothing is copied and the system
// file stays as it was.
TEST_F(Installer, SourcesThatAreNoFontsAreNotValid) {
  installStockFonts({8});
  const std::string source = userFontPath(8, "Bad", "Thonburi.ttc");
  std::string realFont = rawBytesOf(userRecipe("Bad", slot(8).files[0]), true);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"zero-length", [&] { writeFile(source, ""); }},
      {"truncated", [&] { writeFile(source, realFont.substr(0, 4096)); }},
      {"text", [&] { writeFile(source, "this is not a font\n"); }},
      {"foreign family",
       [&] {
         placeFonts({{source, FontRecipe{"Comic", "Comic"}}});
       }},
      {"folder", [&] { fs::create_directories(hostPath(source)); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(hostPath(source).c_str(), 0644), 0); }},
      {"link out of the root", [&] { link(source, "../../../../../../../../../etc/hostname"); }},
      {"link loop", [&] { link(source, "Thonburi.ttc"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(hostPath("/private/var/mobile/Library/VoZorez2/Thai/Bad.font"));
    fs::create_directories(hostPath(source).parent_path());
    c.make();
    installer()->applyFontsArray(pending({{8, "Bad"}}), false);
    EXPECT_FALSE(installer()->applyFonts(false));
    EXPECT_EQ(installer()->errors(), "not valid Bad.font/Thonburi.ttc\n");
    EXPECT_EQ(contents(systemFile("Thonburi.ttc")), bytesOf(stockRecipe(slot(8).files[0]), true));
  }
}

// A source the application may not read is not valid. Root reads every file, so under root
// the check runs in a child process that has become an unprivileged user.
TEST_F(Installer, UnreadableSourceIsNotValid) {
  installStockFonts({10});
  installUserFont(10, "Closed");
  fs::permissions(hostPath(userFontPath(10, "Closed", "KhmerSangamMN.ttf")), fs::perms::none);
  const std::string expected = "not valid Closed.font/KhmerSangamMN.ttf\n";
  auto check = [&] {
    installer()->applyFontsArray(pending({{10, "Closed"}}), false);
    return !installer()->applyFonts(true) && installer()->errors() == expected;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check()) << installer()->errors();
    return;
  }
  installer();  // created by the owner of the root, as the application would be
  fs::permissions(root(), fs::perms(0755), fs::perm_options::add);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check passed or said something else; 2: no user";
}

// A world-writable source becomes readable by all and writable by its owner only, in the
// check pass already.
TEST_F(Installer, SourcesLoseWriteAccessForOthers) {
  installStockFonts({10});
  installUserFont(10, "Open");
  const fs::path source = hostPath(userFontPath(10, "Open", "KhmerSangamMN.ttf"));
  fs::permissions(source, fs::perms(0777));
  installer()->applyFontsArray(pending({{10, "Open"}}), false);
  EXPECT_TRUE(installer()->applyFonts(true));
  EXPECT_EQ(fs::status(source).permissions(), fs::perms(0644));
}

// A slot whose system files are all absent (and that does not copy even if missing) is
// skipped silently, and a value that is no folder name is never looked up.
TEST_F(Installer, MissingSystemFilesAndUnsafeValuesChangeNothing) {
  installUserFont(4, "Naskh");
  installer()->applyFontsArray(pending({{4, "Naskh"}, {8, "../Thai"}}), false);
  EXPECT_FALSE(installer()->applyFonts(true));
  EXPECT_EQ(installer()->errors(), "");
  installStockFonts({8});
  EXPECT_FALSE(installer()->applyFonts(true));
  EXPECT_EQ(installer()->errors(), "missing ../Thai.font/Thonburi.ttc\n");
  const size_t alertsShown = kw::UIAlertView::visibleAlerts().size();
  EXPECT_FALSE(installer()->applyFontsArray(std::vector<std::string>(11, "skip"), false));
  EXPECT_EQ(kw::UIAlertView::visibleAlerts().size(), alertsShown);
}

// A font folder whose name is no UTF-8 text could be copied in but never recorded in the
// state file: it is refused before anything changes.
TEST_F(Installer, FontWhoseNameIsNoTextIsRefusedBeforeAnythingChanges) {
  installStockFonts({5});
  const std::string name = "Hei\xff";
  installUserFont(5, "Hei");
  fs::rename(hostPath(fs::path(userFontPath(5, "Hei", "x")).parent_path().string()),
             hostPath(fs::path(userFontPath(5, name, "x")).parent_path().string()));
  showMainWindow();
  confirm(pending({{5, name}}));
  ASSERT_NE(topAlert(), nullptr);
  EXPECT_EQ(topAlert()->tag(), kInstallerAlertErrors);
  EXPECT_EQ(installer()->errors(), "missing " + name + ".font/STHeiti-Light.ttc\nmissing " + name +
                                       ".font/STHeiti-Medium.ttc\nmissing " + name +
                                       ".font/STHeiti-Thin.ttc\nmissing " + name +
                                       ".font/STHeiti-UltraLight.ttc\n");
  EXPECT_TRUE(respringsSeen().empty());
  EXPECT_EQ(contents(systemFile("STHeiti-Light.ttc")),
            bytesOf(stockRecipe(slot(5).files[0]), true));
}

// Geeza Pro is one collection from system version 8 on and three files before.
TEST_F(Installer, GeezaProFilesFollowTheSystemVersion) {
  for (const char* version : {"7.1", "8.0"}) {
    SCOPED_TRACE(version);
    setProfile(version);
    restart();
    FontsInstallerManager::resetForTesting();
    Utilities::resetForTesting();
    fs::remove_all(hostPath("/System"));
    installStockFonts({4});
    installUserFont(4, "Naskh");
    installer()->applyFontsArray(pending({{4, "Naskh"}}), false);
    EXPECT_TRUE(installer()->applyFonts(false));
    for (const fontengine::SlotFile& file : slot(4).files) {
      EXPECT_EQ(contents(systemFile(file.fileName)),
                contents(userFontPath(4, "Naskh", file.fileName)));
    }
  }
}

// A copy that fails leaves the system file as it was; should the system file be gone all the
// same, the backup taken in this run goes back. Where the system had no file, nothing from
// an older backup is installed.
TEST_F(Installer, FailedCopyKeepsOrRestoresOnlyThisRunsBackup) {
  installStockFonts({7});
  installUserFont(7, "Frank");
  installUserFont(9, "Faces");
  // An emoji backup left by an earlier run: it is some other font.
  placeFonts({{std::string(kBackupFontsFolder) + "AppleColorEmoji.ttf", FontRecipe{"Old", "Old"}}});
  for (bool systemFileVanishes : {false, true}) {
    SCOPED_TRACE(systemFileVanishes ? "the system file vanishes too" : "only the copy vanishes");
    // The first staged copy of each system file vanishes before it is renamed into place.
    std::set<std::string> sabotaged;
    fontengine::setFileStepObserverForTesting([&](std::string_view step, std::string_view path) {
      if (step != "stage" || !path.starts_with(fontengine::kSystemFontCacheFolder)) return;
      if (!sabotaged.insert(std::string(path)).second) return;
      fontengine::removeLeftoverCopies(fontengine::kSystemFontCacheFolder);
      if (systemFileVanishes) kw::FileManager::removeItem(path).ignore();
    });
    installer()->applyFontsArray(pending({{7, "Frank"}, {9, "Faces"}}), false);
    EXPECT_FALSE(installer()->applyFonts(false));
    EXPECT_EQ(installer()->errors(), "cannot copy Frank.font/ArialHB.ttc\nnot valid Faces\n");
    EXPECT_EQ(contents(systemFile("ArialHB.ttc")), bytesOf(stockRecipe(slot(7).files[0]), true));
    EXPECT_FALSE(fs::exists(hostPath(systemFile("AppleColorEmoji.ttf"))));
    EXPECT_FALSE(fs::exists(hostPath(systemFile("AppleColorEmoji@2x.ttf"))));
    EXPECT_EQ(appliedConfig(), fontengine::freshConfiguration());
  }
}

// A system font whose one-time stock copy could not be taken is not replaced: a later run
// would take the user's font for the stock one, and the stock font would be lost for good.
TEST_F(Installer, SystemFontWithoutItsStockCopyIsNotReplaced) {
  installStockFonts({5, 7});
  installUserFont(5, "Ming");
  installUserFont(7, "Frank");
  // Every stock copy of ArialHB.ttc vanishes before it is renamed into place.
  fontengine::setFileStepObserverForTesting([&](std::string_view step, std::string_view path) {
    if (step == "stage" && path == std::string(kOriginalFontsFolder) + "ArialHB.ttc") {
      fontengine::removeLeftoverCopies(kOriginalFontsFolder);
    }
  });
  showMainWindow();
  confirm(pending({{5, "Ming"}, {7, "Frank"}}));
  EXPECT_EQ(respringsSeen().size(), 1u);
  EXPECT_EQ(installer()->errors(), "cannot back up ArialHB.ttc\n");
  EXPECT_EQ(contents(systemFile("ArialHB.ttc")), bytesOf(stockRecipe(slot(7).files[0]), true));
  EXPECT_EQ(contents(systemFile("STHeiti-Light.ttc")),
            contents(userFontPath(5, "Ming", "STHeiti-Light.ttc")));
  EXPECT_EQ(appliedConfig(), appliedWith({{5, "Ming"}}));
  EXPECT_TRUE(exists(kApplyErrorsPath));
}

// When even the backup cannot go back, the error says so, is kept, and the next start shows
// it once.
TEST_F(Installer, UnrestorableFileIsShownAtTheNextStartOnce) {
  installStockFonts({7});
  installUserFont(7, "Frank");
  fontengine::setFileStepObserverForTesting([&](std::string_view step, std::string_view path) {
    if (step != "stage" || !path.starts_with(fontengine::kSystemFontCacheFolder)) return;
    // The copy, the system file and its backup all vanish before the rename.
    fontengine::removeLeftoverCopies(fontengine::kSystemFontCacheFolder);
    kw::FileManager::removeItem(path).ignore();
    kw::FileManager::removeItem(std::string(kBackupFontsFolder) + "ArialHB.ttc").ignore();
  });
  showMainWindow();
  confirm(pending({{7, "Frank"}}));
  EXPECT_EQ(respringsSeen().size(), 1u);
  EXPECT_EQ(installer()->errors(), "cannot restore ArialHB.ttc\n");
  fontengine::setFileStepObserverForTesting({});

  // The next start.
  restart();
  FontsInstallerManager::resetForTesting();
  Utilities::resetForTesting();
  kw::UIAlertView::resetForTesting();
  installer();
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return topAlert() != nullptr; }));
  EXPECT_EQ(topAlert()->tag(), kInstallerAlertErrors);
  EXPECT_EQ(topAlert()->message(), "Errors:\n\ncannot restore ArialHB.ttc\n");
  press(0);

  restart();
  FontsInstallerManager::resetForTesting();
  installer();
  kw::testing::drainMain();
  EXPECT_EQ(topAlert(), nullptr);
  EXPECT_FALSE(installer()->showErrorsOfLastApply());
}

// The real pass writes the state file before any system file moves: when it cannot, nothing
// is replaced, and the next start says why.
TEST_F(Installer, ARealPassWhoseRecordCannotBeWrittenReplacesNothing) {
  installStockFonts({7});
  installUserFont(7, "Frank");
  makeFolder(std::string(kStateFilePath) + "/in-the-way");
  installer()->applyFontsArray(pending({{7, "Frank"}}), false);
  installer()->goToRespringScreen();
  EXPECT_EQ(respringsSeen().size(), 1u);
  const std::string notRecorded =
      "cannot record in /private/var/mobile/Library/Kernwell2/Info.plist\n";
  EXPECT_EQ(installer()->errors(), notRecorded);
  EXPECT_EQ(contents(systemFile("ArialHB.ttc")), bytesOf(stockRecipe(slot(7).files[0]), true));

  restart();
  FontsInstallerManager::resetForTesting();
  Utilities::resetForTesting();
  kw::UIAlertView::resetForTesting();
  installer();
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return topAlert() != nullptr; }));
  EXPECT_EQ(topAlert()->message(), "Errors:\n\n" + notRecorded);
}

// The apply is recorded before any system file moves, so one whose last save fails (the state
// folder cannot be written any more once the first file is in place) is settled at the next
// start against the system files: their check marks show the fonts in place, and no notice
// says otherwise.
TEST_F(Installer, AnApplyWhoseLastSaveFailsIsRecordedAtTheNextStart) {
  installStockFonts({5, 7});
  installUserFont(5, "Ming");
  installUserFont(7, "Frank");
  bool frozen = false;
  fontengine::setFileStepObserverForTesting([&](std::string_view step, std::string_view path) {
    if (step != "commit" || !path.starts_with(fontengine::kSystemFontCacheFolder) || frozen) {
      return;
    }
    frozen = true;
    freezeFolder("/private/var/mobile/Library/Kernwell2");
  });
  showMainWindow();
  confirm(pending({{5, "Ming"}, {7, "Frank"}}));
  fontengine::setFileStepObserverForTesting({});
  EXPECT_TRUE(frozen);
  EXPECT_EQ(respringsSeen().size(), 1u);
  EXPECT_EQ(contents(systemFile("ArialHB.ttc")), contents(userFontPath(7, "Frank", "ArialHB.ttc")));

  restart();
  FontsInstallerManager::resetForTesting();
  Utilities::resetForTesting();
  kw::UIAlertView::resetForTesting();
  installer();
  EXPECT_EQ(appliedConfig(), appliedWith({{5, "Ming"}, {7, "Frank"}}));
  kw::testing::drainMain();
  EXPECT_EQ(topAlert(), nullptr);
}

// The errors a real pass left are shown at the next start under two headings: the files that
// failed, and the applies that could not be recorded.
TEST_F(Installer, ErrorsOfTheLastApplyAreShownUnderTheirHeadings) {
  writeFile(kApplyErrorsPath, "missing Frank.font/ArialHB.ttc\ncannot save the configuration\n");
  installer();
  ASSERT_TRUE(kw::testing::spinMainUntil([] { return topAlert() != nullptr; }));
  EXPECT_EQ(topAlert()->tag(), kInstallerAlertErrors);
  EXPECT_EQ(topAlert()->message(),
            "Errors:\n\nmissing Frank.font/ArialHB.ttc\n\n"
            "Applied, not recorded:\n\ncannot save the configuration\n");
}

// Errors the user already saw in the check pass are not shown again at the next start.
TEST_F(Installer, ForeseenErrorsAreNotKeptForTheNextStart) {
  installStockFonts({5});
  installUserFont(5, "Ming", {"STHeiti-Light.ttc"});
  showMainWindow();
  confirm(pending({{5, "Ming"}}));
  press(1);
  EXPECT_EQ(respringsSeen().size(), 1u);
  EXPECT_FALSE(fs::exists(hostPath(kApplyErrorsPath)));
}

// The respring screen takes over the application delegate's main window, even when another
// window is key.
TEST_F(Installer, RespringScreenReplacesTheRootOfTheMainWindow) {
  struct Delegate : kw::UIApplicationDelegate, MainWindowOwner {
    std::shared_ptr<kw::UIWindow> window;
    std::shared_ptr<kw::UIWindow> mainWindow() const override { return window; }
  };
  auto delegate = std::make_shared<Delegate>();
  delegate->window = showMainWindow();
  auto other = showMainWindow();
  kw::UIApplication::sharedApplication()->setDelegate(delegate);
  installer()->applyFontsArray(pending({}), false);
  installer()->goToRespringScreen();
  EXPECT_TRUE(isRespringScreen(delegate->window));
  EXPECT_FALSE(isRespringScreen(other));
  EXPECT_EQ(respringsSeen().size(), 1u);
}

TEST_F(Installer, CancelAndNoChangeNothing) {
  installStockFonts({5});
  installUserFont(5, "Ming", {"STHeiti-Light.ttc"});
  auto window = showMainWindow();
  auto before = window->rootViewController();
  installer()->applyFontsArray(pending({{5, "Ming"}}), false);
  press(0);  // "TXT_NO"
  EXPECT_EQ(topAlert(), nullptr);
  confirm(pending({{5, "Ming"}}));
  press(0);  // "TXT_CANCEL"
  EXPECT_EQ(window->rootViewController(), before);
  EXPECT_TRUE(kw::recordedCommands().empty());
  EXPECT_EQ(contents(systemFile("STHeiti-Light.ttc")),
            bytesOf(stockRecipe(slot(5).files[0]), true));
}

}  // namespace

namespace {

// The default device root of a first run, seeded by the repository's tool: every script's
// font applies without an error and every system file of every slot changes.
TEST_F(Installer, SeededDeviceRootAppliesEveryScriptCleanly) {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string command = std::string("/usr/bin/python3 '") + source +
                        "/tools/seed-device-root.py' '" + root().string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const std::vector<std::pair<size_t, std::string>> fonts = {
      {0, "Kernwell Sans"},   {1, "Kernwell Sans"},  {2, "Kernwell Sans"},
      {3, "Kernwell Sans"},   {4, "Kernwell Naskh"}, {5, "Kernwell Ming"},
      {6, "Kernwell Mincho"}, {7, "Kernwell Frank"}, {8, "Kernwell Loop"},
      {9, "Kernwell Faces"},  {10, "Kernwell Moul"}, {11, "Kernwell Myeongjo"}};
  std::map<std::string, std::string> before;
  for (size_t index = 0; index < fontengine::kSlotCount; ++index) {
    for (const fontengine::SlotFile& file : slot(index).files) {
      before[file.fileName] = contents(systemFile(file.fileName));
    }
  }
  showMainWindow();
  confirm(pending(fonts));
  EXPECT_EQ(installer()->errors(), "");
  EXPECT_FALSE(installer()->showAccessibilityBoldWarning());
  std::vector<std::string> expected;
  for (const auto& [index, name] : fonts) expected.push_back(name);
  EXPECT_EQ(appliedConfig(), expected);
  for (const auto& [file, old] : before) {
    EXPECT_NE(contents(systemFile(file)), old) << file;
    EXPECT_EQ(contents(std::string(kOriginalFontsFolder) + file), old) << file;
  }
  EXPECT_EQ(respringsSeen().size(), 1u);
}

}  // namespace
