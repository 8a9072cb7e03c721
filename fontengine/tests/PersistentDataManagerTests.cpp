// The state file and the Tweak Mode file: loading, defaults, damaged files and saves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "FontEngineTest.h"
#include "fontengine/FontModel.h"
#include "platform/device/FileManager.h"
#include "platform/foundation/PropertyList.h"

using namespace fontengine;
using namespace std::string_literals;

namespace {

const std::string kState(kStateFilePath);
const std::string kTweakFile(kTweakModeFilePath);
const std::string kTweakLibrary(kTweakModeLibraryPath);

kw::Array arrayOf(const std::vector<std::string>& names) {
  return kw::Array(names.begin(), names.end());
}

std::vector<std::string> configWith(size_t slot, std::string name) {
  std::vector<std::string> config = freshConfiguration();
  config[slot] = std::move(name);
  return config;
}

kw::Value soundState() {
  return kw::dict({{"Config", arrayOf(configWith(5, "Hei"))},
                   {"OriginalFonts_iOSVersion", "7.1"},
                   {"WeatherAppPath", "/private/var/mobile/Applications/ABC"},
                   {"PickedCydget", "Clock"}});
}

using PersistentState = FontEngineTest;

TEST_F(PersistentState, FirstStartUsesDefaultsAndWritesNothing) {
  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_EQ(manager->appliedConfig(), freshConfiguration());
  EXPECT_EQ(manager->originalFonts_iOSVersion(), "8.1");
  EXPECT_EQ(manager->weatherAppPath(), "");
  EXPECT_EQ(manager->pickedCydget(), "");
  EXPECT_FALSE(manager->isKernwellTweakModeInstalled());
  EXPECT_TRUE(manager->tweakModeAppliedConfig().empty());
  EXPECT_FALSE(exists(kState));
  EXPECT_FALSE(exists(kTweakFile));
}

TEST_F(PersistentState, LoadsEveryEntryOfASoundFile) {
  writePlist(kState, soundState());
  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_EQ(manager->appliedConfig(), configWith(5, "Hei"));
  EXPECT_EQ(manager->originalFonts_iOSVersion(), "7.1");
  EXPECT_EQ(manager->weatherAppPath(), "/private/var/mobile/Applications/ABC");
  EXPECT_EQ(manager->pickedCydget(), "Clock");
  EXPECT_EQ(readPlistFile(kState), soundState()) << "a sound file is not rewritten at load";
}

TEST_F(PersistentState, FileWithoutVersionIsRewrittenWithTheCurrentOne) {
  kw::Value state = soundState();
  state.asDictionary()->erase("OriginalFonts_iOSVersion");
  writePlist(kState, state);

  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_EQ(manager->originalFonts_iOSVersion(), "8.1");
  kw::Value expected = soundState();
  expected.at("OriginalFonts_iOSVersion") = "8.1";
  EXPECT_EQ(readPlistFile(kState), expected) << "the other three entries stay as loaded";
}

// Damaged or wrongly typed state files: each damaged entry keeps its default (a damaged slot of
// a twelve-entry "Config" becomes the stock font alone), nothing else is lost, nothing crashes,
// and the next save writes a sound file.
TEST_F(PersistentState, DamagedEntriesKeepTheirDefaults) {
  struct Case {
    std::string name;
    std::string bytes;  // the file as it stands; empty: built from `entries`
    kw::Dictionary entries;
    std::vector<std::string> config;
    std::string weather;
    std::string cydget;
  };
  const auto fresh = freshConfiguration();
  const std::string weather = "/private/var/mobile/Applications/ABC";
  auto stateWith = [](std::string_view key, kw::Value value) {
    kw::Value state = soundState();
    state.at(key) = std::move(value);
    return *state.asDictionary();
  };
  std::vector<std::string> twelvePlusOne = fresh;
  twelvePlusOne.push_back("Extra");
  // One bad entry among user fonts: only that slot falls back to the stock font.
  auto configWithBad = [](size_t slot, kw::Value bad) {
    kw::Array config = arrayOf(configWith(5, "Hei"));
    config[slot] = std::move(bad);
    return config;
  };
  const auto heiOnly = configWith(5, "Hei");

  // Binary lists carry what XML cannot, such as control characters.
  auto binary = [](kw::Dictionary entries) {
    kw::Result<kw::Data> bytes =
        kw::writePropertyList(kw::Value(std::move(entries)), kw::PropertyListFormat::Binary);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
  };
  const std::vector<Case> cases = {
      {"binary garbage", "\x00\xff\xfe garbage \x01"s, {}, fresh, "", ""},
      {"truncated xml",
       "<?xml version=\"1.0\"?><plist><dict><key>Config</key><array>",
       {},
       fresh,
       "",
       ""},
      {"empty file", std::string(), {}, fresh, "", ""},
      {"root is an array", "<plist><array><string>x</string></array></plist>", {}, fresh, "", ""},
      {"config not an array", {}, stateWith("Config", "Hei"), fresh, weather, "Clock"},
      {"config of eleven",
       {},
       stateWith("Config", arrayOf(std::vector<std::string>(11, "A"))),
       fresh,
       weather,
       "Clock"},
      {"config of thirteen",
       {},
       stateWith("Config", arrayOf(twelvePlusOne)),
       fresh,
       weather,
       "Clock"},
      {"config holding a number",
       {},
       stateWith("Config", configWithBad(3, kw::Value(int64_t{7}))),
       heiOnly,
       weather,
       "Clock"},
      {"config holding a dictionary",
       {},
       stateWith("Config", configWithBad(11, kw::Value(kw::Dictionary{}))),
       heiOnly,
       weather,
       "Clock"},
      {"config holding an empty name",
       {},
       stateWith("Config", configWithBad(0, kw::Value(""))),
       heiOnly,
       weather,
       "Clock"},
      {"config climbing out",
       {},
       stateWith("Config", configWithBad(2, kw::Value("../../../etc"))),
       heiOnly,
       weather,
       "Clock"},
      {"config with a slash",
       {},
       stateWith("Config", configWithBad(2, kw::Value("a/b"))),
       heiOnly,
       weather,
       "Clock"},
      {"config with dot-dot",
       {},
       stateWith("Config", configWithBad(2, kw::Value(".."))),
       heiOnly,
       weather,
       "Clock"},
      {"config with a control character",
       binary(stateWith("Config", configWithBad(2, kw::Value("bell\x07")))),
       {},
       heiOnly,
       weather,
       "Clock"},
      {"version with a control character",
       binary(stateWith("OriginalFonts_iOSVersion", "8\x01")),
       {},
       configWith(5, "Hei"),
       weather,
       "Clock"},
      {"cydget climbing out",
       {},
       stateWith("PickedCydget", "../../../../tmp/x"),
       configWith(5, "Hei"),
       weather,
       ""},
      {"cydget dot", {}, stateWith("PickedCydget", "."), configWith(5, "Hei"), weather, ""},
      {"cydget not a string",
       {},
       stateWith("PickedCydget", kw::Value(true)),
       configWith(5, "Hei"),
       weather,
       ""},
      {"weather path elsewhere",
       {},
       stateWith("WeatherAppPath", "/System/Library"),
       configWith(5, "Hei"),
       "",
       "Clock"},
      {"weather path climbing out",
       {},
       stateWith("WeatherAppPath", "/private/var/mobile/Applications/.."),
       configWith(5, "Hei"),
       "",
       "Clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    if (c.entries.empty()) {
      writeFile(kState, c.bytes);
    } else {
      writePlist(kState, kw::Value(c.entries));
    }
    auto manager = PersistentDataManager::persistentDataManager();
    EXPECT_EQ(manager->appliedConfig(), c.config);
    EXPECT_EQ(manager->weatherAppPath(), c.weather);
    EXPECT_EQ(manager->pickedCydget(), c.cydget);

    ASSERT_TRUE(manager->saveAppliedConfig(configWith(0, "Roboto")));
    kw::Value saved = readPlistFile(kState);
    EXPECT_EQ(saved["Config"], kw::Value(arrayOf(configWith(0, "Roboto"))));
    EXPECT_EQ(saved["WeatherAppPath"], kw::Value(c.weather));
    EXPECT_EQ(saved["PickedCydget"], kw::Value(c.cydget));
    EXPECT_TRUE(saved["OriginalFonts_iOSVersion"].isString());
  }
}

TEST_F(PersistentState, StateFileThatIsAFolderOrPipeReadsAsMissing) {
  makeFolder(kState);
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->appliedConfig(), freshConfiguration());
  restart();
  std::filesystem::remove(hostPath(kState));
  ASSERT_EQ(mkfifo(hostPath(kState).c_str(), 0600), 0);
  // Reading a pipe would block for ever; it must be treated as unreadable instead.
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->appliedConfig(), freshConfiguration());
}

TEST_F(PersistentState, SavesRewriteAllFourEntriesAsXml) {
  makeFolder("/private/var/mobile/Library/Kernwell2");
  auto manager = PersistentDataManager::persistentDataManager();
  ASSERT_TRUE(manager->saveAppliedConfig(configWith(9, "Twemoji")));
  ASSERT_TRUE(manager->savePickedCydget("Clock"));
  ASSERT_TRUE(manager->saveWeatherAppPath("/private/var/mobile/Containers/Data/Application/W"));
  ASSERT_TRUE(manager->saveOriginalFonts_iOSVersion("8.4"));

  kw::Result<kw::Data> bytes = kw::FileManager::contentsAtPath(kState);
  ASSERT_TRUE(bytes.ok());
  kw::PropertyListFormat format = kw::PropertyListFormat::Binary;
  ASSERT_TRUE(kw::readPropertyList(bytes.value(), &format).ok());
  EXPECT_EQ(format, kw::PropertyListFormat::Xml);

  restart();
  manager = PersistentDataManager::persistentDataManager();
  EXPECT_EQ(manager->appliedConfig(), configWith(9, "Twemoji"));
  EXPECT_EQ(manager->pickedCydget(), "Clock");
  EXPECT_EQ(manager->weatherAppPath(), "/private/var/mobile/Containers/Data/Application/W");
  EXPECT_EQ(manager->originalFonts_iOSVersion(), "8.4");
  EXPECT_EQ(readPlistFile(kState).count(), 4u);
}

TEST_F(PersistentState, UnsoundValuesAreRefusedAndChangeNothing) {
  writePlist(kState, soundState());
  auto manager = PersistentDataManager::persistentDataManager();
  const kw::Value before = readPlistFile(kState);

  EXPECT_FALSE(manager->saveAppliedConfig(std::vector<std::string>(11, "Roboto")));
  EXPECT_FALSE(manager->saveAppliedConfig(std::vector<std::string>(13, "Roboto")));
  EXPECT_FALSE(manager->saveAppliedConfig(configWith(1, "../Roboto")));
  EXPECT_FALSE(manager->savePickedCydget(".."));
  EXPECT_FALSE(manager->savePickedCydget("a/b"));
  EXPECT_FALSE(manager->saveWeatherAppPath("/"));

  EXPECT_EQ(manager->appliedConfig(), configWith(5, "Hei"));
  EXPECT_EQ(manager->pickedCydget(), "Clock");
  EXPECT_EQ(manager->weatherAppPath(), "/private/var/mobile/Applications/ABC");
  EXPECT_EQ(readPlistFile(kState), before);

  EXPECT_TRUE(manager->savePickedCydget("")) << "no widget is a sound choice";
}

TEST_F(PersistentState, FailedWriteIsReportedAndLeavesTheOldFile) {
  // No Kernwell2 folder at all: nothing can be written.
  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_FALSE(manager->saveAppliedConfig(configWith(0, "Roboto")));
  EXPECT_FALSE(exists(kState));

  // The state file's name is taken by a folder: the rename over it fails.
  restart();
  writePlist("/private/var/mobile/Library/Kernwell2/Info.plist/keep", soundState());
  manager = PersistentDataManager::persistentDataManager();
  EXPECT_FALSE(manager->savePickedCydget("Clock"));
  EXPECT_EQ(readPlistFile(kState + "/keep"), soundState());
}

// A link in the state file's place that leads to no file that could be written would fail
// every save for good: it gives way to the file, and whatever it names is left alone.
TEST_F(PersistentState, LinkThatLeadsNowhereWritableGivesWayToTheStateFile) {
  for (std::string target : {kState, std::string("/missing/Info.plist"),
                             std::string("/../../../../../../../../tmp/Info.plist")}) {
    SCOPED_TRACE(target);
    std::filesystem::remove_all(hostPath("/private"));
    makeFolder("/private/var/mobile/Library/Kernwell2");
    link(kState, target);
    restart();
    EXPECT_TRUE(PersistentDataManager::persistentDataManager()->savePickedCydget("Clock"));
    restart();
    EXPECT_EQ(PersistentDataManager::persistentDataManager()->pickedCydget(), "Clock");
  }
  EXPECT_FALSE(exists("/missing"));
}

using TweakModeState = FontEngineTest;

TEST_F(TweakModeState, WithoutTheTweakNothingIsCreatedOrRead) {
  writePlist(kTweakFile, kw::dict({{"Enabled", true}}));
  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_FALSE(manager->isKernwellTweakModeInstalled());
  EXPECT_TRUE(manager->tweakModeAppliedConfig().empty());
}

TEST_F(TweakModeState, InstalledTweakGetsAFileHoldingOnlyEnabledNo) {
  writeFile(kTweakLibrary, "\xcf\xfa\xed\xfe library");
  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_TRUE(manager->isKernwellTweakModeInstalled());
  const kw::Value expected(kw::dict({{"Enabled", false}}));
  EXPECT_EQ(readPlistFile(kTweakFile), expected);
  EXPECT_EQ(kw::Value(manager->tweakModeAppliedConfig()), expected);
}

TEST_F(TweakModeState, ConfigurationRoundTripsWhole) {
  writeFile(kTweakLibrary, "library");
  const kw::Dictionary config = kw::dict(
      {{"Enabled", true},
       {"SizeDelta", int64_t{-10}},
       {"Base", kw::dict({{"Regular", "Roboto.font/Regular.ttf"}, {"Bold", "Helvetica-Bold"}})},
       {"com.apple.mobilesafari", kw::dict({{"Included", true}, {"Italic", ""}})},
       {"Keyboard", kw::dict({{"Included", false}, {"Font", "Roboto.font/Regular.ttf"}})}});
  ASSERT_TRUE(PersistentDataManager::persistentDataManager()->saveTweakModeAppliedConfig(config));
  EXPECT_EQ(readPlistFile(kTweakFile), kw::Value(config));
  restart();
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->tweakModeAppliedConfig(), config);
}

TEST_F(TweakModeState, DamagedFileLoadsEmptyAndIsRepairedBySave) {
  writeFile(kTweakLibrary, "library");
  for (std::string damaged : {"\x00\x01\x02 not a plist"s, std::string("<plist><array/></plist>"),
                              std::string("<?xml version=\"1.0\"?><plist><dict><key>Enab")}) {
    restart();
    writeFile(kTweakFile, damaged);
    auto manager = PersistentDataManager::persistentDataManager();
    EXPECT_TRUE(manager->tweakModeAppliedConfig().empty());
    ASSERT_TRUE(manager->saveTweakModeAppliedConfig(kw::dict({{"Enabled", true}})));
    EXPECT_EQ(readPlistFile(kTweakFile), kw::Value(kw::dict({{"Enabled", true}})));
  }
}

}  // namespace

// A font folder's name is whatever bytes the file system holds; a name that is no UTF-8 text
// cannot stand in the XML state file, so it is refused and the file keeps what it held.
TEST_F(PersistentState, NamesThatAreNoTextAreRefused) {
  writePlist(kState, soundState());
  auto manager = PersistentDataManager::persistentDataManager();
  const kw::Value before = readPlistFile(kState);
  EXPECT_FALSE(manager->saveAppliedConfig(configWith(5, "Hei\xff")));
  EXPECT_FALSE(manager->savePickedCydget("Clock\xc3"));
  EXPECT_EQ(readPlistFile(kState), before);
  restart();
  EXPECT_EQ(PersistentDataManager::persistentDataManager()->appliedConfig(), configWith(5, "Hei"));
}

namespace {

// The files the system had none of are kept beside the four entries, whose meaning stays, and
// survive every save; a name that is no single path component is dropped at load.
TEST_F(PersistentState, FilesTheSystemHadNoneOfAreKeptBesideTheFourEntries) {
  kw::Value state = soundState();
  state.asDictionary()->emplace(
      "OriginalFonts_Absent",
      kw::Array{kw::Value("Keycaps.ttc"), kw::Value("../Keycaps.ttc"), kw::Value(int64_t{3}),
                kw::Value("Keycaps.ttc"), kw::Value("AppleColorEmoji.ttf")});
  writePlist(kState, state);
  auto manager = PersistentDataManager::persistentDataManager();
  const std::vector<std::string> absent = {"Keycaps.ttc", "AppleColorEmoji.ttf"};
  EXPECT_EQ(manager->originalFontsAbsent(), absent);
  EXPECT_TRUE(manager->isOriginalFontAbsent("Keycaps.ttc"));
  EXPECT_FALSE(manager->isOriginalFontAbsent("Georgia.ttf"));
  EXPECT_EQ(manager->appliedConfig(), configWith(5, "Hei"));

  ASSERT_TRUE(manager->savePickedCydget("Other"));
  kw::Value expected = soundState();
  expected.at("PickedCydget") = "Other";
  expected.asDictionary()->emplace("OriginalFonts_Absent", arrayOf(absent));
  EXPECT_EQ(readPlistFile(kState), expected);

  manager->setOriginalFontsAbsent({});
  ASSERT_TRUE(manager->savePickedCydget("Clock"));
  EXPECT_EQ(readPlistFile(kState), soundState()) << "an empty list is not written";
}

}  // namespace

namespace {

// A listed system file is one the system had none of only while it is missing or is the file
// an apply put there: the very file, or its bytes once the folder was copied. Any other file
// there is the system's own (put back by hand, or listed by a state file that knew no better).
// The file an apply put there is kept in the state file beside the list, for listed names only.
TEST_F(PersistentState, AListedFileIsTheSystemsOwnUnlessItIsTheFileAnApplyPutThere) {
  const std::string keyboard = std::string(kSystemFontCacheFolder) + "Keycaps.ttc";
  // A new file in its place: another identity, whatever it holds.
  auto replace = [&](const std::string& contents) {
    writeFile(keyboard + ".new", contents);
    std::filesystem::rename(hostPath(keyboard + ".new"), hostPath(keyboard));
  };
  replace("the user's keyboard");
  makeFolder("/private/var/mobile/Library/Kernwell2");
  auto manager = PersistentDataManager::persistentDataManager();
  manager->setOriginalFontsAbsent({"Keycaps.ttc", "AppleColorEmoji.ttf"});
  EXPECT_FALSE(manager->isOriginalFontAbsent("Keycaps.ttc")) << "there, and no apply put it";
  EXPECT_TRUE(manager->isOriginalFontAbsent("AppleColorEmoji.ttf")) << "missing, as in stock";
  manager->recordPlacedFont("Keycaps.ttc");
  manager->recordPlacedFont("Georgia.ttf");
  EXPECT_TRUE(manager->isOriginalFontAbsent("Keycaps.ttc"));
  // Left out of the list and listed again, a name has lost the file an apply put there.
  manager->setOriginalFontsAbsent({"AppleColorEmoji.ttf"});
  manager->setOriginalFontsAbsent({"Keycaps.ttc", "AppleColorEmoji.ttf"});
  EXPECT_FALSE(manager->isOriginalFontAbsent("Keycaps.ttc"));
  manager->recordPlacedFont("Keycaps.ttc");
  ASSERT_TRUE(manager->savePickedCydget("Clock"));
  const kw::Value placed = readPlistFile(kState)["OriginalFonts_Placed"];
  ASSERT_TRUE(placed.isDictionary());
  EXPECT_EQ(placed.asDictionary()->size(), 1u) << "only listed names";
  EXPECT_EQ(placed["Keycaps.ttc"]["Size"], kw::Value(int64_t{19}));
  EXPECT_EQ(placed["Keycaps.ttc"]["SHA256"].asString()->size(), 64u);

  struct Case {
    const char* what;
    std::string contents;
    bool absent;
  };
  const Case cases[] = {
      {"the same bytes, the folder copied", "the user's keyboard", true},
      {"the stock keyboard put back by hand", "the stock keyboard", false},
      {"other bytes of the same size", "the user's keyboarD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replace(c.contents);
    restart();
    EXPECT_EQ(PersistentDataManager::persistentDataManager()->isOriginalFontAbsent("Keycaps.ttc"),
              c.absent);
  }
  // A file system gives a file's number to the next file made once the file is gone, and the
  // very file may be written over: only its bytes tell the file an apply put there.
  replace("the user's keyboard");
  restart();
  manager = PersistentDataManager::persistentDataManager();
  manager->recordPlacedFont("Keycaps.ttc");
  ASSERT_TRUE(manager->savePickedCydget("Clock"));
  std::ofstream(hostPath(keyboard), std::ios::binary | std::ios::trunc) << "the user's keyboarD";
  restart();
  EXPECT_FALSE(PersistentDataManager::persistentDataManager()->isOriginalFontAbsent("Keycaps.ttc"))
      << "other bytes of the same size in the same file";

  // Taken away by a restore: the name and its file leave the state file.
  manager = PersistentDataManager::persistentDataManager();
  manager->dropOriginalFontAbsent("Keycaps.ttc");
  ASSERT_TRUE(manager->savePickedCydget("Clock"));
  EXPECT_EQ(readPlistFile(kState)["OriginalFonts_Absent"],
            kw::Value(kw::Array{kw::Value("AppleColorEmoji.ttf")}));
  EXPECT_FALSE(readPlistFile(kState).asDictionary()->contains("OriginalFonts_Placed"));
}

// An apply cut short between its record and its end (a kill, a power loss) is settled at the
// next load: a slot takes the font it was being given as soon as one of its system files is no
// longer the file found before anything moved. The settled state is saved at once, and a record
// that makes no sense is dropped without changing anything.
TEST_F(PersistentState, AnApplyCutShortIsSettledAgainstTheSystemFilesAtLoad) {
  const std::string cache = "/System/Library/Fonts/Cache/";
  for (const char* file : {"STHeiti-Light.ttc", "STHeiti-Medium.ttc", "ArialHB.ttc"}) {
    writeFile(cache + file, std::string("stock ") + file);
  }
  auto before = [&](int slot, const std::string& name) {
    kw::Dictionary file = {{"Slot", int64_t{slot}}, {"Name", name}};
    struct stat st {};
    if (::lstat(hostPath(cache + name).c_str(), &st) == 0) {
      file["Inode"] = int64_t(st.st_ino);
      file["Size"] = int64_t(st.st_size);
    }
    return kw::Value(std::move(file));
  };
  std::vector<std::string> applying(kSlotCount, "skip");
  applying[5] = "Hei";
  applying[7] = "Frank";
  applying[9] = "Faces";
  const kw::Value record =
      kw::dict({{"Config", arrayOf(applying)},
                {"Files", kw::Array{before(5, "STHeiti-Light.ttc"), before(5, "STHeiti-Medium.ttc"),
                                    before(7, "ArialHB.ttc"), before(9, "AppleColorEmoji.ttf"),
                                    before(9, "AppleColorEmoji@2x.ttf")}}});
  kw::Value state = soundState();
  state.at("Config") = arrayOf(freshConfiguration());
  state.asDictionary()->emplace("Applying", record);
  // The emoji file is one the system had none of, and so is the one the apply did not get to.
  state.asDictionary()->emplace(
      "OriginalFonts_Absent",
      kw::Array{kw::Value("AppleColorEmoji.ttf"), kw::Value("AppleColorEmoji@2x.ttf")});
  writePlist(kState, state);
  // The second Heiti file and the emoji file moved; the Hebrew file did not.
  writeFile(cache + "STHeiti-Medium.ttc.new", "Hei");
  std::filesystem::rename(hostPath(cache + "STHeiti-Medium.ttc.new"),
                          hostPath(cache + "STHeiti-Medium.ttc"));
  writeFile(cache + "AppleColorEmoji.ttf", "Faces");

  std::vector<std::string> settled = freshConfiguration();
  settled[5] = "Hei";
  settled[9] = "Faces";
  auto manager = PersistentDataManager::persistentDataManager();
  EXPECT_EQ(manager->appliedConfig(), settled);
  EXPECT_EQ(readPlistFile(kState)["Config"], kw::Value(arrayOf(settled)));
  EXPECT_FALSE(readPlistFile(kState).asDictionary()->contains("Applying"));
  // The emoji file there is the one the apply put there; the missing one is no longer listed.
  EXPECT_EQ(manager->originalFontsAbsent(), std::vector<std::string>{"AppleColorEmoji.ttf"});
  EXPECT_TRUE(manager->isOriginalFontAbsent("AppleColorEmoji.ttf"));
  EXPECT_TRUE(readPlistFile(kState)["OriginalFonts_Placed"]["AppleColorEmoji.ttf"].isDictionary());

  struct Damage {
    const char* what;
    kw::Value record;
  };
  const Damage damages[] = {
      {"not a dictionary", kw::Value("Hei")},
      {"eleven fonts", kw::dict({{"Config", arrayOf(std::vector<std::string>(11, "Ming"))},
                                 {"Files", kw::Array{before(5, "STHeiti-Light.ttc")}}})},
      {"a font that is no name", kw::dict({{"Config", arrayOf(configWith(5, "../Ming"))},
                                           {"Files", kw::Array{before(5, "STHeiti-Light.ttc")}}})},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    restart();
    kw::Value damaged = soundState();
    damaged.asDictionary()->emplace("Applying", damage.record);
    writePlist(kState, damaged);
    std::filesystem::remove(hostPath(cache + "STHeiti-Light.ttc"));
    EXPECT_EQ(PersistentDataManager::persistentDataManager()->appliedConfig(),
              configWith(5, "Hei"));
  }
}

}  // namespace
