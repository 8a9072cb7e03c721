// File utilities over a real device root: data folders and the stock copies across system
// updates, the family check on real font files, the caches, the weather application's label
// cache, Tweak Mode style files and rows, and the respring commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "FontsInstallerManagerTest.h"
#include "fontengine/Utilities.h"
#include "fontengine/UtilitiesFileCopy.h"
#include "platform/device/FileManager.h"
#include "platform/process/Process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGeeza = "/System/Library/Fonts/Cache/GeezaPro.ttc";
constexpr const char* kGeezaStock = "/private/var/mobile/Library/Kernwell2/Original/GeezaPro.ttc";

class UtilitiesTest : public FontsInstallerManagerTest {
 protected:
  // A start of the application under `systemVersion`: fresh singletons, in their order.
  std::shared_ptr<Utilities> startUnder(std::string_view systemVersion) {
    setProfile(systemVersion);
    restart();
    Utilities::resetForTesting();
    return Utilities::utilities();
  }
  std::string storedVersion() {
    return readPlistFile(kStateFilePath)["OriginalFonts_iOSVersion"].asString()
               ? *readPlistFile(kStateFilePath)["OriginalFonts_iOSVersion"].asString()
               : "";
  }
};

TEST_F(UtilitiesTest, CreatesTheDataFoldersAtCreation) {
  Utilities::utilities();
  EXPECT_TRUE(fs::is_directory(hostPath(kOriginalFontsFolder)));
  EXPECT_TRUE(fs::is_directory(hostPath(kBackupFontsFolder)));
  // Nothing is saved when the stock folder is new.
  EXPECT_FALSE(exists(kStateFilePath));
}

// Whatever else stands where a data folder belongs gives way to the folder: left there, no
// stock copy or backup could ever be taken, and no font could be applied again. A link to a
// folder inside the device root is a folder and is kept, with what it holds.
TEST_F(UtilitiesTest, AnItemOfTheWrongKindWhereADataFolderBelongsGivesWay) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> kinds = {
      {"file", [&](const std::string& path) { writeFile(path, "debris"); }},
      {"link out of the root", [&](const std::string& path) { link(path, "/../../../../../tmp"); }},
      {"link to itself", [&](const std::string& path) { link(path, path); }},
      {"link to a file",
       [&](const std::string& path) { writeFile("/a/file", "x"), link(path, "/a/file"); }},
  };
  for (const auto& [kind, make] : kinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(hostPath("/private"));
    for (std::string_view folder : {kOriginalFontsFolder, kBackupFontsFolder}) {
      make(std::string(folder.substr(0, folder.size() - 1)));
    }
    installStockFonts({4});
    startUnder("8.1")->backupOriginalFonts();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(hostPath(kBackupFontsFolder))));
    EXPECT_EQ(contents(kGeezaStock), contents(kGeeza));
  }
  fs::remove_all(hostPath("/private"));
  writeFile("/kept/Original/GeezaPro.ttc", "kept stock copy");
  link(std::string(kOriginalFontsFolder.substr(0, kOriginalFontsFolder.size() - 1)),
       "/kept/Original");
  startUnder("8.1")->backupOriginalFonts();
  EXPECT_EQ(kw::FileManager::stringContentsAtPath(kGeezaStock).value(), "kept stock copy");
}

// A stock copy is never overwritten and a system file that does not exist is not copied. A
// system update drops the copies that are no longer needed and records the new version: a
// copy whose system file differs from it is the only stock font left, and is kept.
TEST_F(UtilitiesTest, StockCopiesAreTakenOnceAndDroppedAfterASystemUpdateUnlessStillNeeded) {
  installStockFonts({4});
  auto utilities = startUnder("8.1");
  utilities->backupOriginalFonts();
  const std::string stock = contents(kGeeza);
  EXPECT_EQ(contents(kGeezaStock), stock);
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Original/GeezaPro.ttf"));
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Original/Thonburi.ttc"));
  EXPECT_EQ(fs::status(hostPath(kGeezaStock)).permissions(), fs::perms(0644));

  placeFonts({{kGeeza, FontRecipe{"Geeza Pro", "Changed"}}});
  utilities->backupOriginalFonts();
  EXPECT_EQ(contents(kGeezaStock), stock);

  // Saving the state records the version the copies were taken under.
  PersistentDataManager::persistentDataManager()->saveAppliedConfig(
      fontengine::freshConfiguration());
  EXPECT_EQ(storedVersion(), "8.1");

  startUnder("8.1");
  EXPECT_EQ(contents(kGeezaStock), stock) << "a start without an update keeps the copies";

  writeFile("/private/var/mobile/Library/Kernwell2/Original/.hidden", "x");
  writeFile("/private/var/mobile/Library/Kernwell2/Original/nested/deep.ttf", "x");
  installStockFonts({7});
  utilities->backupOriginalFonts();
  fs::remove(hostPath("/System/Library/Fonts/Cache/ArialHB.ttc"));
  installStockFonts({8});
  utilities->backupOriginalFonts();
  startUnder("8.2");
  EXPECT_EQ(contents(kGeezaStock), stock) << "its system file holds another font";
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Original/Thonburi.ttc"))
      << "its system file is the stock font";
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Original/ArialHB.ttc"))
      << "its system file is gone";
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Original/.hidden"));
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Original/nested"));
  EXPECT_EQ(storedVersion(), "8.2");

  installStockFonts({4});
  startUnder("8.3");
  EXPECT_TRUE(fs::is_directory(hostPath(kOriginalFontsFolder)));
  EXPECT_TRUE(fs::is_empty(hostPath(kOriginalFontsFolder)));
  EXPECT_EQ(storedVersion(), "8.3");
}

// The family check reads the first face of real font files; anything else is no font.
TEST_F(UtilitiesTest, FamilyCheckLooksAtTheFirstFaceOnly) {
  placeFonts({{"/fonts/Neue.ttf", FontRecipe{"Helvetica Neue", "HelveticaNeue"}},
              {"/fonts/Keys.ttf", FontRecipe{".PhoneKeyCaps", "PhoneKeyCaps"}}});
  makeFont("/fonts/Pair.ttc", {{"DejaVuSans.ttf", "Heiti SC", "STHeitiSC-Light"},
                               {"DejaVuSans.ttf", "Georgia", "Georgia"}});
  writeFile("/fonts/Empty.ttf", "");
  writeFile("/fonts/Text.ttf", "not a font");
  auto utilities = Utilities::utilities();
  struct Case {
    const char* path;
    const char* family;
    bool expected;
  };
  const Case cases[] = {
      {"/fonts/Neue.ttf", "Helvetica", true},  {"/fonts/Neue.ttf", "Helvetica Neue", true},
      {"/fonts/Neue.ttf", "helvetica", false}, {"/fonts/Keys.ttf", "PhoneKeyCaps", true},
      {"/fonts/Pair.ttc", "Heiti", true},      {"/fonts/Pair.ttc", "Georgia", false},
      {"/fonts/Empty.ttf", "", false},         {"/fonts/Text.ttf", "", false},
      {"/fonts/Missing.ttf", "", false},       {"/fonts", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utilities->hasTheFont(c.path, c.family), c.expected) << c.path << " " << c.family;
  }
}

TEST_F(UtilitiesTest, RemoveCachesRemovesTheFourCacheFoldersAndTheWeatherLabels) {
  const char* caches[] = {
      "/private/var/mobile/Library/Caches/com.apple.UIStatusBar/a",
      "/private/var/root/Library/Caches/com.apple.UIStatusBar/b",
      "/private/var/mobile/Library/Caches/com.apple.keyboards/c",
      "/private/var/root/Library/Caches/com.apple.keyboards/d",
  };
  for (const char* file : caches) writeFile(file, "cache");
  writeFile("/private/var/mobile/Library/Caches/com.apple.other/e", "kept");
  const std::string container = "/private/var/mobile/Containers/Data/Application/ABCD";
  writeFile(container + "/Library/Weather/x", "");
  writeFile(container + "/Library/Caches/Weather/Labels/l.png", "label");

  Utilities::utilities()->removeCaches();
  for (const char* file : caches) {
    EXPECT_FALSE(exists(fs::path(file).parent_path().string())) << file;
  }
  EXPECT_TRUE(exists("/private/var/mobile/Library/Caches/com.apple.other/e"));
  EXPECT_FALSE(exists(container + "/Library/Caches/Weather/Labels"));
  EXPECT_TRUE(exists(container + "/Library/Caches/Weather"));
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->weatherAppPath(), container);
}

// A cache folder or label folder that is a link goes as a link: what it leads to is kept.
TEST_F(UtilitiesTest, CachesThatAreLinksAreRemovedWithoutWhatTheyLeadTo) {
  const std::string fonts = "/private/var/mobile/Library/VoZorez2/Kept.font/Georgia.ttf";
  writeFile(fonts, "font");
  link("/private/var/mobile/Library/Caches/com.apple.keyboards", "../VoZorez2");
  link("/private/var/root/Library/Caches/com.apple.UIStatusBar", "../../../mobile/Library");
  const std::string container = "/private/var/mobile/Containers/Data/Application/ABCD";
  writeFile(container + "/Library/Weather/x", "");
  makeFolder(container + "/Library/Caches/Weather");
  link(container + "/Library/Caches/Weather/Labels", "../../../../../../../Library/VoZorez2");
  ASSERT_TRUE(exists(container + "/Library/Caches/Weather/Labels/Kept.font/Georgia.ttf"));
  ASSERT_TRUE(exists("/private/var/mobile/Library/Caches/com.apple.keyboards/Kept.font"));
  PersistentDataManager::persistentDataManager()->saveWeatherAppPath(container);

  Utilities::utilities()->removeCaches();
  EXPECT_TRUE(exists(fonts));
  EXPECT_FALSE(fs::is_symlink(hostPath("/private/var/mobile/Library/Caches/com.apple.keyboards")));
  EXPECT_FALSE(fs::is_symlink(hostPath("/private/var/root/Library/Caches/com.apple.UIStatusBar")));
  EXPECT_FALSE(fs::is_symlink(hostPath(container + "/Library/Caches/Weather/Labels")));
}

// The search for the weather application's container, by system version.
TEST_F(UtilitiesTest, WeatherContainerIsFoundWhereTheSystemVersionKeepsIt) {
  const std::string old = "/private/var/mobile/Applications/";
  writeFile(old + "A1/Weather.app/Info.plist", "");  // no label folder: passed over
  writeFile(old + "B2/Stocks.app/Info.plist", "");
  writeFile(old + "B2/Library/Caches/Weather/Labels/x", "");
  writeFile(old + "C3/Weather.app/Info.plist", "");
  writeFile(old + "C3/Library/Caches/Weather/Labels/x", "");
  const std::string fresh = "/private/var/mobile/Containers/Data/Application/";
  writeFile(fresh + "D4/Library/Weather/w", "");
  writeFile(fresh + "D4/Library/Caches/Weather/Labels/x", "");

  auto utilities = startUnder("7.1");
  EXPECT_EQ(utilities->getWeatherAppPath_iOS7(), old + "C3");
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->weatherAppPath(), old + "C3");
  EXPECT_EQ(utilities->getWeatherAppPath_iOS8(), fresh + "D4");

  fs::remove_all(hostPath(fresh));
  fs::remove_all(hostPath(old));
  utilities = startUnder("8.1");
  EXPECT_EQ(utilities->getWeatherAppPath_iOS8(), "");
  EXPECT_EQ(utilities->getWeatherAppPath_iOS7(), "");
}

// A remembered container whose labels are gone: nothing is removed and the path is cleared,
// so the next run searches again.
TEST_F(UtilitiesTest, StaleWeatherPathIsCleared) {
  const std::string container = "/private/var/mobile/Containers/Data/Application/GONE";
  writeFile(container + "/Library/Caches/Weather/other", "kept");
  auto utilities = Utilities::utilities();
  auto persistent = PersistentDataManager::persistentDataManager();
  ASSERT_TRUE(persistent->saveWeatherAppPath(container));
  utilities->removeWeatherCache();
  EXPECT_EQ(persistent->weatherAppPath(), "");
  EXPECT_EQ(*readPlistFile(kStateFilePath)["WeatherAppPath"].asString(), "");
  EXPECT_TRUE(exists(container + "/Library/Caches/Weather/other"));
}

TEST_F(UtilitiesTest, StyleFilesOfATweakModeFontAreSortedAndReadableByAll) {
  const std::string folder = "/Library/Kernwell/Serif.font/";
  for (const char* file : {"b-Bold.ttf", "a-Regular.otf", "C.ttf", "notes.txt", "x.TTF"}) {
    writeFile(folder + file, "font");
    fs::permissions(hostPath(folder + file), fs::perms(0777));
  }
  fs::create_directories(hostPath(folder + "dir.ttf"));
  writeFile(folder + ".hidden.ttf", "");
  auto utilities = Utilities::utilities();
  EXPECT_EQ(utilities->getFontStylesInFolder("Serif"),
            (std::vector<std::string>{"C.ttf", "a-Regular.otf", "b-Bold.ttf", "dir.ttf"}));
  EXPECT_EQ(fs::status(hostPath(folder + "C.ttf")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(hostPath(folder + "notes.txt")).permissions(), fs::perms(0777));
  EXPECT_TRUE(utilities->getFontStylesInFolder("Missing").empty());
  EXPECT_TRUE(utilities->getFontStylesInFolder("../Kernwell/Serif").empty());
}

TEST_F(UtilitiesTest, StyleRowsGiveTitlesAndKeys) {
  auto utilities = Utilities::utilities();
  struct Case {
    int64_t row;
    const char* title;
    const char* key;
  };
  const Case cases[] = {{0, "Regular", "Regular"},
                        {3, "Bold Italic", "BoldItalic"},
                        {10, "Ultra Light", "UltraLight"},
                        {11, "Ultra Light Italic", "UltraLightItalic"},
                        {-1, "", ""},
                        {12, "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(utilities->getTweakModeStyleTitleFromIndexRow(c.row), c.title) << c.row;
    EXPECT_EQ(utilities->getTweakModeStyleKeyFromIndexRow(c.row), c.key) << c.row;
  }
}

TEST_F(UtilitiesTest, RespringRunsTheTwoCommandsInOrder) {
  Utilities::utilities()->respring();
  EXPECT_EQ(kw::recordedCommands(),
            (std::vector<std::string>{"killall -9 iBooks", "killall -9 SpringBoard"}));
  EXPECT_EQ(respringsSeen(), std::vector<std::string>{"killall -9 SpringBoard"});
}

TEST_F(UtilitiesTest, StockFileListFollowsTheDeviceModel) {
  std::vector<std::string> phone = Utilities::originalFontFiles("iPhone");
  std::vector<std::string> pad = Utilities::originalFontFiles("iPad");
  EXPECT_EQ(phone.size(), 42u);
  EXPECT_NE(std::find(phone.begin(), phone.end(), "Keycaps.ttc"), phone.end());
  EXPECT_NE(std::find(pad.begin(), pad.end(), "KeycapsPad.ttc"), pad.end());
  EXPECT_EQ(std::find(pad.begin(), pad.end(), "Keycaps.ttc"), pad.end());
  // Every file of every slot has a stock copy.
  for (size_t index = 0; index < fontengine::kSlotCount; ++index) {
    for (const char* version : {"7.1", "8.1"}) {
      for (const auto& file : fontengine::slotAt(index, {"iPhone", version}).files) {
        EXPECT_NE(std::find(phone.begin(), phone.end(), file.fileName), phone.end())
            << file.fileName;
      }
    }
  }
}

// Copies a kill cut short lie hidden beside their destinations; the next start removes
// them and nothing else.
TEST_F(UtilitiesTest, LeftoverCopiesAreRemovedAtTheNextStart) {
  writeFile("/System/Library/Fonts/Cache/.kernwell-ArialHB.ttc.Ab12Cd", "part");
  writeFile("/System/Library/Fonts/Cache/ArialHB.ttc", "whole");
  writeFile("/System/Library/Fonts/Cache/.other", "kept");
  writeFile("/private/var/mobile/Library/Kernwell2/Backup/.kernwell-X.ttf.123456", "part");
  Utilities::utilities();
  EXPECT_FALSE(exists("/System/Library/Fonts/Cache/.kernwell-ArialHB.ttc.Ab12Cd"));
  EXPECT_FALSE(exists("/private/var/mobile/Library/Kernwell2/Backup/.kernwell-X.ttf.123456"));
  EXPECT_TRUE(exists("/System/Library/Fonts/Cache/ArialHB.ttc"));
  EXPECT_TRUE(exists("/System/Library/Fonts/Cache/.other"));
}

// Copies refuse what is not a regular file and never leave anything beside the destination.
TEST_F(UtilitiesTest, CopiesAreWholeAndOnlyOfRegularFiles) {
  writeFile("/a/font.ttf", "bytes of a font");
  ASSERT_EQ(::mkfifo(hostPath("/a/pipe").c_str(), 0644), 0);
  link("/a/out", "../../../../../../../../etc/hostname");
  EXPECT_FALSE(fontengine::copyFileWhole("/a/font.ttf", "/b/font.ttf").ok())
      << "no folder to write into";
  fs::create_directories(hostPath("/b"));
  EXPECT_TRUE(fontengine::copyFileWhole("/a/font.ttf", "/b/font.ttf").ok());
  EXPECT_EQ(kw::FileManager::stringContentsAtPath("/b/font.ttf").value(), "bytes of a font");
  EXPECT_FALSE(fontengine::copyFileWhole("/a/pipe", "/b/pipe").ok());
  EXPECT_FALSE(fontengine::copyFileWhole("/a/out", "/b/out").ok());
  EXPECT_FALSE(fontengine::copyFileWhole("/a", "/b/folder").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(hostPath("/b")), fs::directory_iterator()), 1);
}

}  // namespace
