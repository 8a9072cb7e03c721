// The catalogue: font lists per script, lock-screen fonts and widgets, Tweak Mode fonts,
// installed applications and the two pending configurations, over real device root folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "FontEngineTest.h"
#include "fontengine/FontModel.h"
#include "platform/foundation/PropertyList.h"

using namespace fontengine;

namespace {

// Device path of the user font root. Script subfolders such as CK, Arabic, Korean, Thai, Emoji and
// Unported sit below it, and each feeds its own list.
const std::string kFonts = "/private/var/mobile/Library/VoZorez2/";
// Folders ending in ".cydget" directly below this path are scanned for widgets. One test replaces
// this path with a symlink.
const std::string kCydgets = "/System/Library/LockCydgets/";

// Keeps the list order, so comparing the result checks both which fonts are listed and how they
// are sorted.
std::vector<std::string> namesOf(const FontList& fonts) {
  std::vector<std::string> names;
  for (const auto& font : fonts) names.push_back(font->name());
  return names;
}

// Each test starts after FontEngineTest::SetUp has dropped the DataProvider and
// PersistentDataManager instances. DataProvider::dataProvider() therefore builds its lists from
// only the files the test writes.
class Catalogue : public FontEngineTest {
 protected:
  // Writes the Info.plist of an application bundle, in binary as the platform ships them.
  void writeApp(const std::string& bundle, kw::Dictionary info) const {
    // A failed encoding stops this helper before any Info.plist is written.
    kw::Result<kw::Data> bytes =
        kw::writePropertyList(kw::Value(std::move(info)), kw::PropertyListFormat::Binary);
    ASSERT_TRUE(bytes.ok());
    writeBytes(bundle + "/Info.plist", bytes.value());
  }
};

// With an empty device root the main list still holds the built-in "Kernwell Backup" entry, whose
// display name equals its name. Every script list, the widgets and the apps come back empty, and
// the pending configuration falls back to freshConfiguration() because no state file exists.
TEST_F(Catalogue, WithoutUserFoldersOnlyTheRestoreEntryIsListed) {
  auto catalogue = DataProvider::dataProvider();
  ASSERT_EQ(namesOf(catalogue->availableFonts()), std::vector<std::string>{"Kernwell Backup"});
  EXPECT_EQ(catalogue->availableFonts()[0]->displayName(), "Kernwell Backup");
  for (const FontList* list :
       {&catalogue->availableArabicFonts(), &catalogue->availableChineseFonts(),
        &catalogue->availableJapaneseFonts(), &catalogue->availableHebrewFonts(),
        &catalogue->availableThaiFonts(), &catalogue->availableEmojiFonts(),
        &catalogue->availableKhmerFonts(), &catalogue->availableKoreanFonts(),
        &catalogue->availableLockscreenFonts(), &catalogue->availableTweakModeUserFonts()}) {
    EXPECT_TRUE(list->empty());
  }
  EXPECT_TRUE(catalogue->availableCydgets().empty());
  EXPECT_TRUE(catalogue->installedApps().empty());
  EXPECT_EQ(catalogue->configToBeApplied(), freshConfiguration());
}

TEST_F(Catalogue, ScriptFoldersListTheirFontFoldersSortedByPlainComparison) {
  // The expected order is byte order, with the restore entry merged in. Capitals sort before lower
  // case, and "Kernwell" precedes "Kernwell Backup" because it is a prefix of it.
  for (std::string name : {"zeta.font", "Beta.font", "alpha.font", "Kernwell.font"}) {
    makeFolder(kFonts + name);
  }
  // A folder named only ".font" has an empty name and is dropped.
  makeFolder(kFonts + ".font");          // hidden, and no name
  makeFolder(kFonts + "Notes");          // not a font folder
  writeFile(kFonts + "File.font", "x");  // whether it is a folder is not asked
  writeFile(kFonts + "readme.txt", "x");
  // The CK subfolder feeds the Chinese list, whose display names gain a suffix: "Hei" is shown as
  // "Hei (Chinese)".
  makeFolder(kFonts + "CK/Hei.font");
  makeFolder(kFonts + "CK/Fang.font");
  makeFolder(kFonts + "Arabic/Noto.font");
  makeFolder(kFonts + "Korean/Nanum.font");

  auto catalogue = DataProvider::dataProvider();
  EXPECT_EQ(
      namesOf(catalogue->availableFonts()),
      (std::vector<std::string>{"Beta", "File", "Kernwell", "Kernwell Backup", "alpha", "zeta"}));
  // Script lists carry no restore entry here; only the main list has it.
  EXPECT_EQ(namesOf(catalogue->availableChineseFonts()), (std::vector<std::string>{"Fang", "Hei"}));
  EXPECT_EQ(catalogue->availableChineseFonts()[1]->displayName(), "Hei (Chinese)");
  EXPECT_EQ(namesOf(catalogue->availableArabicFonts()), std::vector<std::string>{"Noto"});
  EXPECT_EQ(namesOf(catalogue->availableKoreanFonts()), std::vector<std::string>{"Nanum"});
  EXPECT_TRUE(catalogue->availableJapaneseFonts().empty());
}

// A folder named like an entry of the configuration cannot be told from it: "skip" would be
// left alone by the installer (a respring that changes nothing), "Kernwell Backup" would
// restore the stock fonts. Neither is offered as a font.
TEST_F(Catalogue, FontFoldersNamedLikeConfigurationEntriesAreNotListed) {
  // Each name is created in the main, CK and Emoji folders, each with an emoji file, so every list
  // that could take it would accept it.
  for (std::string folder : {kFonts, kFonts + "CK/", kFonts + "Emoji/"}) {
    for (std::string name : {"skip", "Kernwell Backup", "Ming"}) {
      makeFolder(folder + name + ".font");
      writeFile(folder + name + ".font/AppleColorEmoji.ttf", "x");
    }
  }
  auto catalogue = DataProvider::dataProvider();
  // The built-in restore entry appears once; the folder of the same name adds nothing.
  EXPECT_EQ(namesOf(catalogue->availableFonts()),
            (std::vector<std::string>{"Kernwell Backup", "Ming"}));
  EXPECT_EQ(namesOf(catalogue->availableChineseFonts()), std::vector<std::string>{"Ming"});
  EXPECT_EQ(namesOf(catalogue->availableEmojiFonts()), std::vector<std::string>{"Ming"});
  // "Ming" appears twice because the main and CK folders both contribute and the lock-screen list
  // keeps duplicates across scripts. The Emoji folder adds nothing there.
  EXPECT_EQ(namesOf(catalogue->availableLockscreenFonts()),
            (std::vector<std::string>{"Ming", "Ming"}));
}

// A font folder whose name holds a control character or is no UTF-8 text could never be
// applied nor recorded: it is not offered, in the script folders or for Tweak Mode.
TEST_F(Catalogue, FontFoldersWhoseNamesAreNoPlainTextAreNotListed) {
  // The three roots are the main folder, CK and the Tweak Mode user folder. For each, only "Ming"
  // survives: the newline, the tab and the 0xff byte each exclude a name.
  for (std::string folder : {kFonts, kFonts + "CK/", std::string("/Library/Kernwell/")}) {
    for (std::string name : {"Two\nLines", "Tab\tbed", "Latin\xff", "Ming"}) {
      makeFolder(folder + name + ".font");
    }
  }
  auto catalogue = DataProvider::dataProvider();
  EXPECT_EQ(namesOf(catalogue->availableFonts()),
            (std::vector<std::string>{"Kernwell Backup", "Ming"}));
  EXPECT_EQ(namesOf(catalogue->availableChineseFonts()), std::vector<std::string>{"Ming"});
  // The Tweak Mode folder does not feed the lock-screen list, so only the main and CK copies of
  // "Ming" appear.
  EXPECT_EQ(namesOf(catalogue->availableLockscreenFonts()),
            (std::vector<std::string>{"Ming", "Ming"}));
  EXPECT_EQ(namesOf(catalogue->availableTweakModeUserFonts()), std::vector<std::string>{"Ming"});
}

TEST_F(Catalogue, GetFontsOfTypeHonoursItsFlags) {
  makeFolder(kFonts + "Thai/b.font");
  makeFolder(kFonts + "Thai/A.font");
  makeFolder("/Stray.font");  // codes without a folder must not list the root
  auto catalogue = DataProvider::dataProvider();
  // With both flags true the restore entry joins the Thai fonts in byte order, between "A" and
  // "b". With the third argument false it is not placed by sorting and comes last.
  EXPECT_EQ(namesOf(catalogue->getFontsOfType(kFontTypeThai, true, true)),
            (std::vector<std::string>{"A", "Kernwell Backup", "b"}));
  EXPECT_EQ(namesOf(catalogue->getFontsOfType(kFontTypeThai, true, false)).back(),
            "Kernwell Backup");
  // Both Tweak Mode codes come back empty here, so the stray folder at the device root is never
  // picked up.
  EXPECT_TRUE(catalogue->getFontsOfType(kFontTypeTweakModeSystem, false, true).empty());
  EXPECT_TRUE(catalogue->getFontsOfType(kFontTypeTweakModeUser, false, true).empty());
}

// Unported fonts are plain files ending exactly in ".ttf", ".otf" or ".ttc". "Upper.TTF",
// "d.woff", "noextension" and the folder "folder.ttf" are left out, while the symlink counts.
// Names keep their extension, and the full path points at the file itself.
TEST_F(Catalogue, UnportedListsFontFilesWithExactLowerCaseExtensions) {
  const std::string unported = kFonts + "Unported/";
  for (std::string name : {"b.ttf", "a.otf", "c.ttc", "Upper.TTF", "d.woff", "noextension"}) {
    writeFile(unported + name, "x");
  }
  makeFolder(unported + "folder.ttf");
  // The relative target "b.ttf" resolves inside the same Unported folder.
  link(unported + "linked.ttf", "b.ttf");

  auto fonts = DataProvider::dataProvider()->getFontsOfType(kFontTypeUnported, false, true);
  EXPECT_EQ(namesOf(fonts), (std::vector<std::string>{"a.otf", "b.ttf", "c.ttc", "linked.ttf"}));
  EXPECT_EQ(fonts[0]->fullname(), "a.otf");
  EXPECT_EQ(fonts[0]->mainFileFullpath(), unported + "a.otf");
}

TEST_F(Catalogue, EmojiFontsNeedOneOfTheEmojiFiles) {
  const std::string emoji = kFonts + "Emoji/";
  writeFile(emoji + "Plain.font/AppleColorEmoji.ttf", "x");
  writeFile(emoji + "Retina.font/AppleColorEmoji@2x.ttf", "x");
  writeFile(emoji + "Wrong.font/appleColorEmoji.ttf", "x");
  makeFolder(emoji + "Empty.font");
  writeFile(emoji + "File.font", "not a folder");

  auto catalogue = DataProvider::dataProvider();
  EXPECT_EQ(namesOf(catalogue->availableEmojiFonts()),
            (std::vector<std::string>{"Plain", "Retina"}));
  EXPECT_TRUE(catalogue->availableLockscreenFonts().empty()) << "emoji are not offered there";
}

// The main folder, Arabic, Japanese, Khmer and Unported merge into one byte-sorted list with no
// restore entry. Each font keeps its own script type: "Angkor" is Khmer and "Comic.ttf" is
// Unported.
TEST_F(Catalogue, LockScreenListsEveryScriptButEmojiInOneSortedList) {
  makeFolder(kFonts + "basic.font");
  makeFolder(kFonts + "Arabic/Naskh.font");
  makeFolder(kFonts + "Japanese/Mincho.font");
  makeFolder(kFonts + "Khmer/Angkor.font");
  writeFile(kFonts + "Unported/Comic.ttf", "x");
  writeFile(kFonts + "Emoji/Twemoji.font/AppleColorEmoji.ttf", "x");

  auto fonts = DataProvider::dataProvider()->availableLockscreenFonts();
  EXPECT_EQ(namesOf(fonts),
            (std::vector<std::string>{"Angkor", "Comic.ttf", "Mincho", "Naskh", "basic"}));
  EXPECT_EQ(fonts[0]->type(), kFontTypeKhmer);
  EXPECT_EQ(fonts[1]->type(), kFontTypeUnported);
}

// Lock-screen widgets: which pages make a widget qualify.
TEST_F(Catalogue, WidgetsQualifyByAMarkedPage) {
  // offered is whether the widget's folder name should appear in availableCydgets().
  struct Case {
    std::string widget;  // folder name without ".cydget"
    std::string page;    // file name inside it
    std::string text;
    bool offered;
  };
  const std::string block = "<style>/* Kernwell { */ @font-face {} /* } */</style>";
  // Builds UTF-16 little endian with the FF FE byte-order mark by pairing each byte with a zero,
  // which is right only for ASCII input.
  auto utf16 = [](std::string_view ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  // Only pages ending exactly in ".html" or ".htm" are read, and their text is decoded first, from
  // UTF-16, Latin-1 or UTF-8 with a mark. In EndAcrossReads the 16-byte start marker plus 65,517
  // filler bytes puts the 7-byte end marker at bytes 65,533 to 65,539, across offset 65,536.
  const std::vector<Case> cases = {
      {"Plain", "index.html", block, true},
      {"Short", "Widget.htm", block, true},
      {"Capitals", "index.html", "/* KERNWELL { */ x /* } */", true},
      {"EndOnlyBefore", "index.html", "/* } */ x /* Kernwell { */", false},
      {"StartOnly", "index.html", "/* Kernwell { */ x", false},
      {"SplitStart", "index.html", "/* Kern well { */ x /* } */", false},
      {"NoMarkers", "index.html", "<html></html>", false},
      {"WrongExtension", "index.txt", block, false},
      {"UpperExtension", "index.HTML", block, false},
      {"Utf16", "index.html", utf16(block), true},
      {"Latin1", "index.html", "caf\xe9 \xff\xfe\xfd " + block, true},
      {"Utf8Bom", "index.html", "\xef\xbb\xbf" + block, true},
      // Large pages are read piece by piece: markers across the pieces still count.
      {"StartAcrossReads", "index.html", std::string(64 * 1024 - 5, 'x') + block, true},
      {"EndFarAfter", "index.html", "/* kernWELL { */" + std::string(200000, 'y') + "/* } */",
       true},
      {"EndAcrossReads", "index.html",
       "/* Kernwell { */" + std::string(64 * 1024 - 19, 'y') + "/* } */", true},
      {"EndOnlyBeforeFarStart", "index.html",
       "/* } */" + std::string(70000, 'z') + "/* Kernwell { */", false},
      {"Utf16Long", "index.html", utf16(std::string(40000, 'x') + block), true},
  };
  // Each case becomes the page kCydgets + "<widget>.cydget/<page>".
  for (const Case& c : cases) writeFile(kCydgets + c.widget + ".cydget/" + c.page, c.text);
  // A ".cydget" plain file, a ".widget" folder and a page one level too deep are none of them
  // offered.
  writeFile(kCydgets + "NotAFolder.cydget", block);
  writeFile(kCydgets + "Other.widget/index.html", block);
  writeFile(kCydgets + "Nested.cydget/sub/index.html", block);  // pages are one level deep

  // The expectation is built from the offered flags and sorted, so availableCydgets() must return
  // the names in byte order.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.offered) expected.push_back(c.widget);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DataProvider::dataProvider()->availableCydgets(), expected);
}

TEST_F(Catalogue, WidgetScanSurvivesHugeAndBlockingPages) {
  const std::string block = "/* Kernwell { */ /* } */";
  // 4ull << 30 is 4,294,967,296 bytes.
  writeFile(kCydgets + "Huge.cydget/index.html", block);
  // A sparse page of 4 GiB: too large to be a widget page, skipped without reading it.
  std::filesystem::resize_file(hostPath(kCydgets + "Huge.cydget/index.html"), 4ull << 30);
  writeFile(kCydgets + "Pipe.cydget/other.html", block);
  // index.html becomes a FIFO with no writer, so opening it for reading would block. The widget
  // must still be listed, through other.html.
  ASSERT_EQ(mkfifo(hostPath(kCydgets + "Pipe.cydget/index.html").c_str(), 0600), 0);
  // NUL and bytes that are not UTF-8 ahead of the markers still decode and match, so "Binary" is
  // offered. "Folder" is not, because its index.html is a directory.
  writeFile(kCydgets + "Binary.cydget/index.html", std::string("\0\xff\x80\xc0\xdf", 5) + block);
  makeFolder(kCydgets + "Folder.cydget/index.html");

  EXPECT_EQ(DataProvider::dataProvider()->availableCydgets(),
            (std::vector<std::string>{"Binary", "Pipe"}));
}

// The widget folder becomes a symlink. Absolute and relative targets inside the device root list
// "Clock". A target that climbs out, a host-absolute path and a link to itself list nothing, and
// the last case must also return rather than loop.
TEST_F(Catalogue, WidgetFolderLinksResolveInsideTheDeviceRootOnly) {
  const std::string block = "/* Kernwell { */ /* } */";
  writeFile("/private/var/stash/Widgets/Clock.cydget/index.html", block);
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::string> expected;
  };
  // The outside folder sits beside the root on the host. Resolved from /System/Library,
  // "../../../" climbs exactly one level above the device root to reach it.
  std::filesystem::path outside = root().parent_path() / ("outside-" + root().filename().string());
  std::filesystem::create_directories(outside / "Evil.cydget");
  std::ofstream(outside / "Evil.cydget/index.html") << block;
  for (const Case& c :
       std::vector<Case>{{"absolute inside", "/private/var/stash/Widgets", {"Clock"}},
                         {"relative inside", "../../private/var/stash/Widgets", {"Clock"}},
                         {"out of the root", "../../../" + outside.filename().string(), {}},
                         {"host absolute", outside.string(), {}},
                         {"loop", "/System/Library/LockCydgets", {}}}) {
    SCOPED_TRACE(c.name);
    // Drops the cached catalogue so each case rescans the new link.
    restart();
    // Removes the previous case's link itself, not its target. On the first pass the real folder
    // does not exist, and remove returns false without throwing.
    std::filesystem::remove(hostPath("/System/Library/LockCydgets"));
    link("/System/Library/LockCydgets", c.target);
    EXPECT_EQ(DataProvider::dataProvider()->availableCydgets(), c.expected);
  }
  // The outside folder lies beyond the fixture's root, so it is removed here.
  std::filesystem::remove_all(outside);
}

TEST_F(Catalogue, TweakModeListsUserFontsAndSystemFamilies) {
  makeFolder("/Library/Kernwell/Roboto.font");
  makeFolder("/Library/Kernwell/alpha.font");
  makeFolder("/Library/Kernwell/.font");
  writeFile("/Library/Kernwell/notes.txt", "x");
  const std::string cache = "/System/Library/Fonts/Cache/";
  copyDejaVu("DejaVuSans.ttf", cache + "DejaVuSans.ttf");
  copyDejaVu("DejaVuSerif.ttf", "/System/Library/Fonts/Core/DejaVuSerif.ttf");
  makeFont(cache + "Hidden.ttc", {{"DejaVuSans.ttf", "Zapf Dingbats", "ZapfDingbatsITC"},
                                  {"DejaVuSans-Bold.ttf", "Apple Color Emoji", "AppleColorEmoji"},
                                  {"DejaVuSans.ttf", "Bodoni Ornaments", "BodoniOrnamentsITCTT"},
                                  {"DejaVuSans.ttf", "Heiti SC", "STHeitiSC-Light"}});
  writeFile(cache + "Broken.ttf", "not a font");

  auto catalogue = DataProvider::dataProvider();
  EXPECT_EQ(namesOf(catalogue->availableTweakModeUserFonts()),
            (std::vector<std::string>{"Roboto", "alpha"}));
  EXPECT_EQ(catalogue->availableTweakModeUserFonts()[0]->type(), kFontTypeTweakModeUser);
  EXPECT_EQ(namesOf(catalogue->availableTweakModeSystemFonts()),
            (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif", "Heiti SC"}));
  EXPECT_EQ(catalogue->availableTweakModeSystemFonts()[0]->type(), kFontTypeTweakModeSystem);
}

// Apps come from /Applications and from each container folder, and the purplebuddy Setup app is
// left out. A display name comes from CFBundleDisplayName ("reader", not "Ignored"), else
// CFBundleName ("Weather"), else the bundle folder name without ".app" ("Maps Pro"). Bundles
// without an identifier or with an unreadable Info.plist are dropped, and the result is in byte
// order.
TEST_F(Catalogue, InstalledAppsAreOfferedSystemAndEveryUserApplication) {
  writeApp("/Applications/MobileSafari.app",
           kw::dict({{"CFBundleIdentifier", "com.apple.mobilesafari"},
                     {"CFBundleDisplayName", "Safari"}}));
  writeApp("/Applications/Weather.app",
           kw::dict({{"CFBundleIdentifier", "com.apple.weather"}, {"CFBundleName", "Weather"}}));
  writeApp("/Applications/Setup.app", kw::dict({{"CFBundleIdentifier", "com.apple.purplebuddy"},
                                                {"CFBundleDisplayName", "Setup"}}));
  const std::string containers = "/private/var/mobile/Containers/Bundle/Application/";
  writeApp(containers + "0A1B/Reader.app", kw::dict({{"CFBundleIdentifier", "com.example.reader"},
                                                     {"CFBundleDisplayName", "reader"},
                                                     {"CFBundleName", "Ignored"}}));
  writeApp(containers + "2C3D/Maps Pro.app",
           kw::dict({{"CFBundleIdentifier", "com.example.maps"}}));
  writeApp(containers + "4E5F/Broken.app", kw::dict({{"CFBundleName", "No id"}}));
  writeFile(containers + "6A7B/Garbage.app/Info.plist", "\x01\x02garbage");

  auto apps = DataProvider::dataProvider()->installedApps();
  std::vector<std::tuple<std::string, std::string, uint64_t>> got;
  for (const auto& app : apps) got.emplace_back(app->displayName(), app->bundleId(), app->type());
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, uint64_t>>{
                     {"Maps Pro", "com.example.maps", kAppTypeUser},
                     {"Safari", "com.apple.mobilesafari", kAppTypeSystem},
                     {"Weather", "com.apple.weather", kAppTypeSystem},
                     {"reader", "com.example.reader", kAppTypeUser}}));
}

TEST_F(Catalogue, PendingConfigurationsStartFromThePersistedOnes) {
  std::vector<std::string> applied = freshConfiguration();
  applied[5] = "Hei";
  // The persisted configuration differs from a fresh one only at index 5, and its recorded
  // version, 8.1, matches the profile set in SetUp.
  writePlist(std::string(kStateFilePath),
             kw::dict({{"Config", kw::Array(applied.begin(), applied.end())},
                       {"OriginalFonts_iOSVersion", "8.1"}}));
  writeFile(std::string(kTweakModeLibraryPath), "library");
  const kw::Dictionary tweak =
      kw::dict({{"Enabled", true}, {"Base", kw::dict({{"Regular", "Roboto.font/R.ttf"}})}});
  writePlist(std::string(kTweakModeFilePath), kw::Value(tweak));

  auto catalogue = DataProvider::dataProvider();
  EXPECT_EQ(catalogue->configToBeApplied(), applied);
  EXPECT_EQ(catalogue->tweakModeConfigToBeApplied(), tweak);

  // Screens edit the pending copies in place; the applied state does not move with them.
  catalogue->configToBeApplied()[0] = "skip";
  catalogue->tweakModeConfigToBeApplied()["Base"].at("Regular") = "";
  auto manager = PersistentDataManager::persistentDataManager();
  // The manager's applied values stay as loaded, so the edits live only in the DataProvider
  // instance.
  EXPECT_EQ(manager->appliedConfig(), applied);
  EXPECT_EQ(manager->tweakModeAppliedConfig(), tweak);
  // A second dataProvider() call returns the same instance, so the edit is still visible.
  EXPECT_EQ(DataProvider::dataProvider()->configToBeApplied()[0], "skip");
}

TEST_F(Catalogue, PlatformAndVersionComeFromTheDevice) {
  // platform() reports the machine identifier and iOSVersion() the system version; the model
  // string is used by neither.
  setProfile("7.1.2", "iPhone", "iPhone6,1");
  auto catalogue = DataProvider::dataProvider();
  EXPECT_EQ(catalogue->platform(), "iPhone6,1");
  EXPECT_EQ(catalogue->iOSVersion(), "7.1.2");
}

}  // namespace
