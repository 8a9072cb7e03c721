// A device root seeded by the repository's seeding tool, run as a real process: every script
// offers its sample font, and every sample applies from its own Swap Mode screen, as a
// newcomer following the README would do it; the emoji sample's preview shows its images;
// Tweak Mode is installed with an application to configure, and the Cydget tab's widget takes
// a font. And the program's first start on a new default root: the seeding tool it runs, and
// what a seeding cut short leaves. And a seeding of an existing root cut short by a kill: the
// next run completes it, and no run writes over what a seeded root holds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/DeviceRootSeeding.h"
#include "app/swapmode/EmojiPreviewImages.h"
#include "app/tests/KernwellAppTest.h"
#include "app/web/FontPreviewWebViewController.h"
#include "fontengine/DataProvider.h"
#include "fontengine/FontModel.h"
#include "fontengine/PersistentDataManager.h"
#include "fontengine/Utilities.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"
#include "platform/testing/CommandRun.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/web/UIWebView.h"

extern char** environ;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string seedingToolPath() {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  return source ? std::string(source) + "/tools/seed-device-root.py" : std::string();
}

// The seeding tool's run on `root`, its standard error with its output.
kw::testing::CommandRun runSeedingTool(const std::filesystem::path& root) {
  const std::string tool = seedingToolPath();
  if (tool.empty()) return {};
  return kw::testing::runCommand(std::string(kPython) + " '" + tool + "' '" + root.string() +
                                 "' 2>&1");
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Runs the seeding tool on `root` until it has written `files` files, where it stops itself
// (KERNWELL_SEEDING_STOP_AFTER), and kills it there with SIGKILL, as a kill or a power loss
// would cut a seeding short. Answers "killed", or how the run ended instead.
std::string killSeedingAfter(const std::filesystem::path& root, int files) {
  const std::string tool = seedingToolPath();
  const std::string folder = root.string();
  const std::string stop = "KERNWELL_SEEDING_STOP_AFTER=" + std::to_string(files);
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(stop.c_str()));
  environment.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>(tool.c_str()),
                             const_cast<char*>(folder.c_str()), nullptr};
  pid_t child = -1;
  if (const int error =
          posix_spawn(&child, kPython, nullptr, nullptr, argv.data(), environment.data())) {
    return std::string("not started: ") + std::strerror(error);
  }
  int status = 0;
  while (waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (!WIFSTOPPED(status)) return "never stopped: " + describeEnd(status);
  ::kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "killed" : describeEnd(status);
}

// Every file and folder under `folder`, by its path from there, sorted.
std::vector<std::string> entriesUnder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string textOf(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

class SeedDeviceRootTest : public KernwellAppTest {
 protected:
  int seed() { return runSeedingTool(root()).status; }
};

// The row of a section-1 font as the front end names it ("1.3"), or "" when not drawn.
std::string rowOfFont(const std::vector<std::string>& drawnRows, const std::string& font) {
  for (const std::string& line : drawnRows) {
    if (line.find(" " + font + "  (i)") != std::string::npos) return line.substr(0, 3);
  }
  return std::string();
}

// A root that is no folder, whose system font folder is a file, or half seeded with a file
// where its user fonts go, ends the tool with one line naming the trouble and a failing
// status, not a trace of the tool's insides.
TEST_F(SeedDeviceRootTest, ARootItCannotSeedIsReportedPlainly) {
  const std::filesystem::path file = root() / "plain-file";
  std::ofstream(file) << "not a folder";
  const std::filesystem::path blocked = root() / "blocked";
  std::filesystem::create_directories(blocked / "System/Library/Fonts");
  std::ofstream(blocked / "System/Library/Fonts/Cache") << "not a folder";
  const std::filesystem::path halfway = root() / "halfway";
  std::filesystem::create_directories(halfway / "System/Library/Fonts/Cache");
  std::filesystem::create_directories(halfway / "private/var/mobile/Library");
  std::ofstream(halfway / "private/var/mobile/Library/VoZorez2") << "not a folder";
  for (const std::filesystem::path& target : {file, blocked, halfway}) {
    SCOPED_TRACE(target.string());
    kw::testing::CommandRun run = runSeedingTool(target);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("seed-device-root: cannot seed " + target.string() + ": ", 0), 0u)
        << run.output;
    EXPECT_EQ(run.output.find("Traceback"), std::string::npos) << run.output;
  }
}

// A seeding of an existing root killed after a few files leaves it half seeded (after five,
// its system font folder is there with two fonts; after sixty, some user fonts too); the next
// run completes it: the same files as a seeding of a new root, beside the root's own.
TEST_F(SeedDeviceRootTest, AKilledSeedingOfAnExistingRootIsCompletedByTheNextRun) {
  const std::filesystem::path fresh = root() / "fresh";
  kw::testing::CommandRun seeded = runSeedingTool(fresh);
  ASSERT_EQ(seeded.status, 0) << seeded.output;
  std::vector<std::string> expected = entriesUnder(fresh);
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());

  for (int files : {5, 60}) {
    SCOPED_TRACE(files);
    const std::filesystem::path existing = root() / ("existing-" + std::to_string(files));
    std::filesystem::create_directories(existing);
    std::ofstream(existing / "notes.txt") << "the user's own";
    ASSERT_EQ(killSeedingAfter(existing, files), "killed");
    const std::vector<std::string> half = entriesUnder(existing);
    EXPECT_TRUE(std::filesystem::is_directory(existing / "System/Library/Fonts/Cache"));
    EXPECT_LT(half.size(), expected.size());

    kw::testing::CommandRun completed = runSeedingTool(existing);
    EXPECT_EQ(completed.status, 0) << completed.output;
    EXPECT_EQ(entriesUnder(existing), expected);
    EXPECT_EQ(textOf(existing / "notes.txt"), "the user's own");
  }
}

// A later run writes over nothing a seeded root holds: a system file replaced by an applied
// font and a widget the Cydget tab rewrote stay as they are. A root seeded by an older copy
// of the tool, which left no mark of a finished seeding, gets only what it lacks (here a
// sample font file the user removed) and the mark; a marked root gets nothing.
TEST_F(SeedDeviceRootTest, ALaterRunWritesOverNothing) {
  struct Case {
    const char* name;
    bool marked;
  };
  const std::filesystem::path removed =
      "private/var/mobile/Library/VoZorez2/Kernwell Sans.font/Georgia.ttf";
  const std::filesystem::path widget =
      "System/Library/LockCydgets/Kernwell Clock.cydget/Widget.html";
  for (const Case& entry :
       {Case{"seeded by this tool", true}, Case{"seeded by an older copy of it", false}}) {
    SCOPED_TRACE(entry.name);
    const std::filesystem::path target = root() / (entry.marked ? "marked" : "unmarked");
    kw::testing::CommandRun seeded = runSeedingTool(target);
    ASSERT_EQ(seeded.status, 0) << seeded.output;
    ASSERT_TRUE(std::filesystem::is_regular_file(target / ".kernwell/seeded"));
    std::ofstream(target / "System/Library/Fonts/Cache/Georgia.ttf") << "an applied font";
    std::ofstream(target / widget) << "the widget as the Cydget tab saved it";
    ASSERT_TRUE(std::filesystem::remove(target / removed));
    if (!entry.marked) std::filesystem::remove_all(target / ".kernwell");

    kw::testing::CommandRun again = runSeedingTool(target);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(textOf(target / "System/Library/Fonts/Cache/Georgia.ttf"), "an applied font");
    EXPECT_EQ(textOf(target / widget), "the widget as the Cydget tab saved it");
    EXPECT_TRUE(std::filesystem::is_regular_file(target / ".kernwell/seeded"));
    EXPECT_EQ(std::filesystem::exists(target / removed), !entry.marked);
    EXPECT_EQ(again.output.empty(), entry.marked) << again.output;
  }
}

TEST_F(SeedDeviceRootTest, EveryScriptOffersItsSample) {
  // The default device, as on a newcomer's first run.
  kw::DeviceProfile::setCurrent(kw::DeviceProfile{});
  ASSERT_EQ(seed(), 0);
  launch();
  auto provider = DataProvider::dataProvider();
  const std::pair<const FontList*, std::string> lists[] = {
      {&provider->availableFonts(), "Kernwell Sans"},
      {&provider->availableEmojiFonts(), "Kernwell Faces"},
      {&provider->availableArabicFonts(), "Kernwell Naskh"},
      {&provider->availableChineseFonts(), "Kernwell Ming"},
      {&provider->availableHebrewFonts(), "Kernwell Frank"},
      {&provider->availableJapaneseFonts(), "Kernwell Mincho"},
      {&provider->availableKhmerFonts(), "Kernwell Moul"},
      {&provider->availableKoreanFonts(), "Kernwell Myeongjo"},
      {&provider->availableThaiFonts(), "Kernwell Loop"},
  };
  for (const auto& entry : lists) {
    const std::string& name = entry.second;
    EXPECT_TRUE(std::any_of(entry.first->begin(), entry.first->end(), [&name](const auto& font) {
      return font->name() == name;
    })) << name;
  }
}

// Each sample applies through its own Swap Mode screen: the installer's check finds nothing
// to report (the confirmation leads straight to the respring), the screen's slots record the
// sample, every system file of those slots is replaced, and the row then carries the check
// mark.
TEST_F(SeedDeviceRootTest, EverySampleAppliesThroughItsOwnScreen) {
  kw::DeviceProfile::setCurrent(kw::DeviceProfile{});
  ASSERT_EQ(seed(), 0);
  struct Screen {
    const char* menuRow;
    const char* font;
    std::vector<size_t> slots;
  };
  const Screen screens[] = {
      {"0.0", "Kernwell Sans", {0, 1, 2, 3}},
      {"1.0", "Kernwell Faces", {9}},
      {"2.0", "Kernwell Naskh", {2, 4}},
      {"2.1", "Kernwell Ming", {5}},
      {"2.2", "Kernwell Frank", {0, 1, 2, 3, 7}},
      {"2.3", "Kernwell Mincho", {6}},
      {"2.4", "Kernwell Moul", {10}},
      {"2.5", "Kernwell Myeongjo", {2, 3, 11}},
      {"2.6", "Kernwell Loop", {0, 1, 2, 3, 8}},
  };
  const kw::DeviceProfile& device = kw::DeviceProfile::current();
  const fontengine::SlotContext context{device.model, device.systemVersion};
  auto contents = [](const std::string& devicePath) {
    auto bytes = kw::FileManager::contentsAtPath(devicePath);
    return bytes.ok() ? std::optional<kw::Data>(bytes.value()) : std::nullopt;
  };

  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.font);
    launch();
    std::string list = runAll({"tab 1", std::string("tap ") + screen.menuRow});
    const std::string row = rowOfFont(lines(list, "1."), screen.font);
    ASSERT_FALSE(row.empty()) << list;
    const size_t respringsBefore = respringsSeen().size();
    std::string after = runAll({"tap " + row, "alert 1"});
    ASSERT_EQ(respringsSeen().size(), respringsBefore + 1) << "an alert stood in the way:\n"
                                                           << after;

    kw::Value config = readPlistFile(kStateFilePath)["Config"];
    for (size_t slot : screen.slots) {
      EXPECT_EQ(config[slot], kw::Value(screen.font)) << "slot " << slot;
      for (const fontengine::SlotFile& file : fontengine::slotAt(slot, context).files) {
        auto stock = contents(std::string(kOriginalFontsFolder) + file.fileName);
        auto now = contents(systemFile(file.fileName));
        ASSERT_TRUE(stock && now) << file.fileName;
        EXPECT_NE(*now, *stock) << file.fileName << " is still the stock file";
      }
    }

    launch();
    std::string marked = runAll({"tab 1", std::string("tap ") + screen.menuRow});
    EXPECT_EQ(lines(marked, row + "  <checkmark> " + screen.font).size(), 1u) << marked;
  }
}

// The emoji sample carries colour glyph images, so its detail button opens the preview rather
// than an alert, and the preview's grid shows an image in every place.
TEST_F(SeedDeviceRootTest, TheEmojiSamplePreviewShowsAnImageInEveryPlace) {
  kw::DeviceProfile::setCurrent(kw::DeviceProfile{});
  ASSERT_EQ(seed(), 0);
  launch();
  std::string list = runAll({"tab 1", "tap 1.0"});
  const std::string row = rowOfFont(lines(list, "1."), "Kernwell Faces");
  ASSERT_FALSE(row.empty()) << list;
  std::string shown = run("detail " + row);
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty()) << shown;
  auto tab = std::dynamic_pointer_cast<kw::UINavigationController>(
      delegate_->tabBarController()->selectedViewController());
  ASSERT_TRUE(tab);
  auto preview = std::dynamic_pointer_cast<FontPreviewWebViewController>(tab->topViewController());
  ASSERT_TRUE(preview) << shown;
  for (uint64_t n = kFirstEmojiPreviewImage; n <= kLastEmojiPreviewImage; ++n) {
    auto bytes = kw::FileManager::contentsAtPath(emojiPreviewImagePath(n));
    ASSERT_TRUE(bytes.ok()) << n;
    ASSERT_NE(kw::UIImage::imageWithData(bytes.value()), nullptr) << "image " << n;
  }
  // Never "", which is no answer at all: the page is asked again then.
  const std::string shownImages =
      "(function () { var images = Array.from(document.images);"
      "return document.readyState == 'complete' && images.every(function (i) { return i.complete; "
      "}) ? 'shown ' + images.filter(function (i) { return i.naturalWidth > 0; }).length : "
      "'loading'; })()";
  const std::string answer = settledAnswer(*preview->webView(), shownImages, "loading");
  EXPECT_EQ(answer, "shown " + std::to_string(kLastEmojiPreviewImage - kFirstEmojiPreviewImage + 1))
      << (answer.empty() ? "the page never answered" : "");
}

// The other two tabs of a newcomer's root: the Tweak Mode library is there (so the tab offers
// its settings, and the application to configure), and the widget carries the marker pair,
// so Save writes the chosen font's source between its markers.
TEST_F(SeedDeviceRootTest, TweakModeAndTheCydgetTabHaveSomethingToWorkOn) {
  kw::DeviceProfile::setCurrent(kw::DeviceProfile{});
  ASSERT_EQ(seed(), 0);
  launch();
  EXPECT_TRUE(PersistentDataManager::persistentDataManager()->isKernwellTweakModeInstalled());
  auto provider = DataProvider::dataProvider();
  EXPECT_EQ(provider->availableCydgets(), std::vector<std::string>{"Kernwell Clock"});
  ASSERT_FALSE(provider->installedApps().empty());

  std::string tweakMode = runAll({"tab 2"});
  EXPECT_FALSE(lines(tweakMode, "0.0  Enabled").empty()) << tweakMode;
  std::string apps = runAll({"tap 1.1"});
  EXPECT_FALSE(lines(apps, "0.0  Reader").empty()) << apps;

  runAll({"tab 3", "tap 0.0", "tap 0.0", "tap 1.0", "tap 0.0"});
  std::string saved = runAll({"tap 2.0"});
  EXPECT_FALSE(lines(saved, "| " + kw::localized("TXT_SUCCESS")).empty()) << saved;
  auto html = kw::FileManager::contentsAtPath(
      "/System/Library/LockCydgets/Kernwell Clock.cydget/Widget.html");
  ASSERT_TRUE(html.ok());
  const std::string text(html.value().begin(), html.value().end());
  const size_t source = text.find("/* Kernwell { */src: url('");
  EXPECT_NE(source, std::string::npos) << text;
  EXPECT_LT(text.find("VoZorez2/", source), text.find("/* } */", source)) << text;
}

// The tree this test program was built from, as its build folder records it: found apart
// from the compile definitions and the environment that the default tool's path comes from.
std::filesystem::path treeOfThisBuild() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (; folder.has_relative_path(); folder = folder.parent_path()) {
    std::ifstream cache(folder / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
      if (line.starts_with(key)) return line.substr(key.size());
    }
  }
  return {};
}

// The program's first start on a new default root (seedNewDefaultDeviceRoot, as main calls
// it), with a data home of the test's own; the settings it reads are set for the test only.
class FirstStartSeedingTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    for (const char* name :
         {"XDG_DATA_HOME", "KERNWELL_DEVICE_ROOT", "KERNWELL_SEEDER", "PYTHONPATH"}) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    setenv("XDG_DATA_HOME", (root() / "xdg").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name :
         {"XDG_DATA_HOME", "KERNWELL_DEVICE_ROOT", "KERNWELL_SEEDER", "PYTHONPATH"}) {
      unsetenv(name);
    }
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    DeviceRootTest::TearDown();
  }

  std::filesystem::path defaultRoot() const { return root() / "xdg/kernwell/device"; }
  // The entries of the folder the default root lives in.
  std::vector<std::string> entriesBesideTheRoot() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(defaultRoot().parent_path(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::map<std::string, std::string> saved_;
};

// A seeding killed half way (here by a fontTools that ends the process at the first font, as
// the user's Ctrl-C or a power loss would) leaves its half-built root beside the default one;
// the next start, whose seeding runs to its end, takes it away.
TEST_F(FirstStartSeedingTest, WhatAKilledSeedingLeftGoesAtTheNextStart) {
  const std::filesystem::path stand_in = root() / "killing-fonttools" / "fontTools";
  std::filesystem::create_directories(stand_in / "ttLib");
  std::ofstream(stand_in / "__init__.py");
  std::ofstream(stand_in / "ttLib" / "__init__.py")
      << "import os, signal\n"
      << "class TTFont:\n"
      << "    def __init__(self, *args, **kwargs):\n"
      << "        os.kill(os.getpid(), signal.SIGKILL)\n"
      << "def newTable(tag):\n"
      << "    return None\n";
  std::ofstream(stand_in / "ttLib" / "ttCollection.py") << "class TTCollection:\n    pass\n";
  setenv("PYTHONPATH", stand_in.parent_path().c_str(), 1);
  kw::Status killed = seedNewDefaultDeviceRoot(std::nullopt);
  EXPECT_FALSE(killed.ok());
  EXPECT_NE(killed.error().localizedDescription().find("ended by signal 9"), std::string::npos)
      << killed.error().localizedDescription();
  std::vector<std::string> left = entriesBesideTheRoot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".device.seeding-")) << left[0];

  unsetenv("PYTHONPATH");
  kw::Status seeded = seedNewDefaultDeviceRoot(std::nullopt);
  ASSERT_TRUE(seeded.ok()) << seeded.error().localizedDescription();
  EXPECT_TRUE(std::filesystem::is_directory(defaultRoot() / "System/Library/Fonts/Cache"));
  EXPECT_EQ(entriesBesideTheRoot(), std::vector<std::string>{"device"});
}

// What the first start seeds is a finished seeding for the tool, which the run command runs
// before every start: its next run there writes nothing, not even a sample the user removed.
TEST_F(FirstStartSeedingTest, TheToolTakesWhatTheFirstStartSeededAsSeeded) {
  kw::Status seeded = seedNewDefaultDeviceRoot(std::nullopt);
  ASSERT_TRUE(seeded.ok()) << seeded.error().localizedDescription();
  const std::filesystem::path sample =
      defaultRoot() / "private/var/mobile/Library/VoZorez2/Kernwell Sans.font/Georgia.ttf";
  ASSERT_TRUE(std::filesystem::remove(sample));
  kw::testing::CommandRun again = runSeedingTool(defaultRoot());
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output, "");
  EXPECT_FALSE(std::filesystem::exists(sample));
}

// A run of the tool that finds another seeding of the same root under way (it holds the shared
// lock on the root's parent folder) leaves that seeding's folder alone; a run after it has
// ended takes the folder away.
TEST_F(FirstStartSeedingTest, ASeedingUnderWayIsLeftAlone) {
  std::filesystem::create_directories(defaultRoot() / ".kernwell");
  std::ofstream(defaultRoot() / ".kernwell/seeded") << "seeded";
  std::filesystem::create_directories(defaultRoot().parent_path() / ".device.seeding-underway");
  std::ofstream(defaultRoot().parent_path() / ".device.seeding-underway" / "font") << "half";
  const int parent =
      ::open(defaultRoot().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  ASSERT_EQ(::flock(parent, LOCK_SH), 0);
  kw::testing::CommandRun during = runSeedingTool(defaultRoot());
  EXPECT_EQ(during.status, 0) << during.output;
  EXPECT_EQ(entriesBesideTheRoot(),
            (std::vector<std::string>{".device.seeding-underway", "device"}));

  ::close(parent);
  kw::testing::CommandRun after = runSeedingTool(defaultRoot());
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(entriesBesideTheRoot(), std::vector<std::string>{"device"});
}

// KERNWELL_SEEDER names the seeding tool, for a program run away from the tree it was built
// from; without it the tool is that tree's own.
TEST_F(FirstStartSeedingTest, TheSeedingToolCanBeNamed) {
  const std::filesystem::path tree = treeOfThisBuild();
  ASSERT_FALSE(tree.empty()) << "no CMakeCache.txt above the test program";
  std::error_code error;
  EXPECT_TRUE(
      std::filesystem::equivalent(deviceRootSeeder(), tree / "tools/seed-device-root.py", error))
      << deviceRootSeeder() << " is not the seeding tool of " << tree << " " << error.message();
  const std::filesystem::path tool = root() / "elsewhere" / "seed.py";
  std::filesystem::create_directories(tool.parent_path());
  std::ofstream(tool) << "import os, sys\n"
                      << "os.makedirs(os.path.join(sys.argv[1], 'System/Library/Fonts/Cache'))\n";
  setenv("KERNWELL_SEEDER", tool.c_str(), 1);
  EXPECT_EQ(deviceRootSeeder(), tool);
  kw::Status seeded = seedNewDefaultDeviceRoot(std::nullopt);
  ASSERT_TRUE(seeded.ok()) << seeded.error().localizedDescription();
  EXPECT_TRUE(std::filesystem::is_directory(defaultRoot() / "System/Library/Fonts/Cache"));

  std::filesystem::remove_all(defaultRoot());
  const std::filesystem::path missing = root() / "nowhere" / "seed.py";
  setenv("KERNWELL_SEEDER", missing.c_str(), 1);
  kw::Status refused = seedNewDefaultDeviceRoot(std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().localizedDescription().find("the seeding tool " + missing.string() +
                                                        " is missing"),
            std::string::npos)
      << refused.error().localizedDescription();
  EXPECT_FALSE(std::filesystem::exists(defaultRoot()));
}

}  // namespace
