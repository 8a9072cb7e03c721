// A device root seeded by the repository's seeding tool, run as a real process: every script
// offers its sample font, and every sample applies from its own Swap Mode screen, as a
// newcomer following the README would do it; the emoji sample's preview shows its images;
// Tweak Mode is installed with an application to configure, and the Cydget tab's widget takes
// a font. And the program's first start on a new default root: the seeding tool it runs, and
// what a seeding cut short leaves. And a seeding of an existing root cut short by a kill: the
// next run completes it, and no run writes over what a seeded root holds. And the roots the
// tool fills: only its own, only inside them (a link in a root is followed inside it, and one
// that leads out is refused), and each file on the disk before the mark of a finished seeding.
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
#include <functional>
#include <map>
#include <optional>
#include <set>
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
#include "platform/device/DeviceRoot.h"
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
  return kw::testing::runCommand(std::string(kPython) + " -B '" + tool + "' '" + root.string() +
                                 "' 2>&1");
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Runs the seeding tool (its path and arguments follow the first three) with its renames
// counted, as a kill or a power loss would cut a seeding short: "kill-before N" ends it with
// SIGKILL at its N-th rename, before the rename (the file written stays under its temporary
// name); "kill-after N" right after it; "trace FILE" lets it run and writes to FILE each folder
// made, file or folder flushed and file renamed, one per line ("mkdir", "fsync", "rename" and
// host paths, separated by tabs).
constexpr const char* kSeedingWrapper = R"py(import os
import runpy
import signal
import sys

mode, argument, tool = sys.argv[1:4]
log = open(argument, "w", encoding="utf-8") if mode == "trace" else None
renames = 0


def where(path, dir_fd=None):
    if dir_fd is not None and not os.path.isabs(path):
        return os.path.join(os.readlink(f"/proc/self/fd/{dir_fd}"), path)
    return os.path.abspath(path)


def note(*words):
    if log:
        log.write("\t".join(words) + "\n")
        log.flush()


def counted(real):
    def rename(source, target, *, src_dir_fd=None, dst_dir_fd=None):
        global renames
        renames += 1
        if mode == "kill-before" and renames == int(argument):
            os.kill(os.getpid(), signal.SIGKILL)
        note("rename", where(source, src_dir_fd), where(target, dst_dir_fd))
        real(source, target, src_dir_fd=src_dir_fd, dst_dir_fd=dst_dir_fd)
        if mode == "kill-after" and renames == int(argument):
            os.kill(os.getpid(), signal.SIGKILL)
    return rename


real_fsync, real_mkdir = os.fsync, os.mkdir


def fsync(fd):
    note("fsync", os.readlink(f"/proc/self/fd/{fd if isinstance(fd, int) else fd.fileno()}"))
    real_fsync(fd)


def mkdir(path, mode=0o777, *, dir_fd=None):
    real_mkdir(path, mode, dir_fd=dir_fd)
    note("mkdir", where(path, dir_fd))


os.rename, os.replace = counted(os.rename), counted(os.replace)
os.fsync, os.mkdir = fsync, mkdir
sys.argv = [tool] + sys.argv[4:]
runpy.run_path(tool, run_name="__main__")
)py";

// Runs the seeding tool on `root` under kSeedingWrapper (`mode` and `argument` are its first
// two); answers "killed" when SIGKILL ended it, or how it ended.
std::string runWrappedSeedingTool(const std::filesystem::path& root, const std::string& mode,
                                  const std::string& argument) {
  const std::filesystem::path wrapper = root.parent_path() / "seeding-wrapper.py";
  std::ofstream(wrapper) << kSeedingWrapper;
  const std::string script = wrapper.string();
  const std::string tool = seedingToolPath();
  const std::string folder = root.string();
  std::vector<char*> argv = {const_cast<char*>(kPython),          const_cast<char*>("-B"),
                             const_cast<char*>(script.c_str()),   const_cast<char*>(mode.c_str()),
                             const_cast<char*>(argument.c_str()), const_cast<char*>(tool.c_str()),
                             const_cast<char*>(folder.c_str()),   nullptr};
  pid_t child = -1;
  if (const int error = posix_spawn(&child, kPython, nullptr, nullptr, argv.data(), environ)) {
    return std::string("not started: ") + std::strerror(error);
  }
  int status = 0;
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

// Everything under `folder` as lstat sees it: each path from there with its file's size and a
// digest of its bytes, its link's target or "folder".
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> items;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    std::string what = "folder";
    if (entry->is_symlink()) {
      what = "link to " + std::filesystem::read_symlink(entry->path()).string();
    } else if (entry->is_regular_file()) {
      const std::string bytes = textOf(entry->path());
      what = "file of " + std::to_string(bytes.size()) + " bytes, digest " +
             std::to_string(std::hash<std::string>{}(bytes));
    }
    items[entry->path().lexically_relative(folder).string()] = what;
  }
  return items;
}

// Makes `root` the current device root until it goes, so that device paths are resolved in it
// as the program resolves them; then the test's own root again.
class DeviceRootInUse {
 public:
  DeviceRootInUse(const std::filesystem::path& root, std::filesystem::path previous)
      : previous_(std::move(previous)) {
    kw::DeviceRoot::setPath(root);
  }
  ~DeviceRootInUse() { kw::DeviceRoot::setPath(previous_); }
  DeviceRootInUse(const DeviceRootInUse&) = delete;
  DeviceRootInUse& operator=(const DeviceRootInUse&) = delete;

 private:
  std::filesystem::path previous_;
};

// The host path at which the program finds the item at `devicePath` of the current root, links
// resolved inside the root (the last one too unless `followLast` is false); empty when the path
// cannot be resolved there.
std::filesystem::path foundAt(const std::string& devicePath, bool followLast = true) {
  kw::Result<std::filesystem::path> host = kw::DeviceRoot::hostPath(devicePath, followLast);
  return host.ok() ? host.value() : std::filesystem::path();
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

// A seeding of an existing root cut short by a kill (before its mark of a seeding begun is in
// place; after five files, when its system font folder is there with two fonts; between a
// font written and its rename, which leaves the font under its temporary name; after sixty
// files, some user fonts among them) is completed by the next run: the same files as a
// seeding of a new root, beside the root's own, and none of the temporary ones.
TEST_F(SeedDeviceRootTest, AKilledSeedingOfAnExistingRootIsCompletedByTheNextRun) {
  const std::filesystem::path fresh = root() / "fresh";
  kw::testing::CommandRun seeded = runSeedingTool(fresh);
  ASSERT_EQ(seeded.status, 0) << seeded.output;
  std::vector<std::string> expected = entriesUnder(fresh);
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());

  struct Cut {
    const char* mode;
    int rename;  // the mark of a seeding begun is the first, the files follow
    bool begun;  // the mark is in place when the run ends
  };
  for (const Cut& cut : {Cut{"kill-before", 1, false}, Cut{"kill-after", 6, true},
                         Cut{"kill-before", 7, true}, Cut{"kill-after", 61, true}}) {
    const std::string name = std::string(cut.mode) + "-" + std::to_string(cut.rename);
    SCOPED_TRACE(name);
    const std::filesystem::path existing = root() / name / "root";
    std::filesystem::create_directories(existing);
    std::ofstream(existing / "notes.txt") << "the user's own";
    ASSERT_EQ(runWrappedSeedingTool(existing, cut.mode, std::to_string(cut.rename)), "killed");
    const std::vector<std::string> half = entriesUnder(existing);
    EXPECT_LT(half.size(), expected.size());
    EXPECT_EQ(std::filesystem::is_regular_file(existing / ".kernwell/seeding"), cut.begun);
    EXPECT_EQ(std::filesystem::is_directory(existing / "System/Library/Fonts/Cache"),
              cut.rename > 5);
    const bool temporaryLeft = std::any_of(half.begin(), half.end(), [](const std::string& path) {
      return path.find("/.make-font-") != std::string::npos;
    });
    EXPECT_EQ(temporaryLeft, std::string(cut.mode) == "kill-before")
        << ::testing::PrintToString(half);

    kw::testing::CommandRun completed = runSeedingTool(existing);
    EXPECT_EQ(completed.status, 0) << completed.output;
    EXPECT_EQ(entriesUnder(existing), expected);
    EXPECT_EQ(textOf(existing / "notes.txt"), "the user's own");
  }
}

// A later run writes over nothing a seeded root holds: a system file replaced by an applied
// font and a widget the Cydget tab rewrote stay as they are, and so does the absence of a
// sample font file the user removed. A root seeded by an older copy of the tool, which left no
// mark of a finished seeding (and is whole), is left as it stands too, with a line saying so.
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
    const std::map<std::string, std::string> before = snapshot(target);

    kw::testing::CommandRun again = runSeedingTool(target);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(snapshot(target), before);
    if (entry.marked) {
      EXPECT_EQ(again.output, "");
    } else {
      EXPECT_EQ(
          again.output.rfind(
              "seed-device-root: left the device root " + target.string() + " as it stands: ", 0),
          0u)
          << again.output;
    }
  }
}

// The tool fills only a root that is its own to fill: one whose system font folder is missing
// (the killed seedings above), empty or holds no font. A root with system fonts of its own,
// also in a font folder relocated by a link, and no mark of the tool's is left as it stands,
// with a line saying so and status 0, by the run command's seeding script.
TEST_F(SeedDeviceRootTest, OnlyARootThatIsItsOwnToFillIsSeeded) {
  const char* source = std::getenv("KERNWELL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool seeded;
  };
  auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  const Case cases[] = {
      {"a system font of its own",
       [&](const std::filesystem::path& dir) {
         write(dir / "System/Library/Fonts/Cache/Helvetica.ttc", "the user's own font");
       },
       false},
      {"a system font of its own in a relocated font folder",
       [&](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir / "System/Library");
         std::filesystem::create_directory_symlink("/Relocated/Fonts",
                                                   dir / "System/Library/Fonts");
         write(dir / "Relocated/Fonts/Cache/Helvetica.ttc", "the user's own font");
       },
       false},
      {"an empty system font folder",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir / "System/Library/Fonts/Cache");
       },
       true},
      {"a system font folder that holds no font",
       [&](const std::filesystem::path& dir) {
         write(dir / "System/Library/Fonts/Cache/ReadMe.txt", "the user's own notes");
       },
       true},
  };
  int index = 0;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::filesystem::path dir = root() / ("root-" + std::to_string(index++));
    entry.make(dir);
    const std::map<std::string, std::string> before = snapshot(dir);
    kw::testing::CommandRun run = kw::testing::runCommand(
        "bash '" + std::string(source) + "/scripts/seed-device-root.sh' --device-root '" +
        dir.string() + "' 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::map<std::string, std::string> after = snapshot(dir);
    if (!entry.seeded) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(run.output, "seed-device-root: left the device root " + dir.string() +
                                " as it stands: its system font folder "
                                "(/System/Library/Fonts/Cache) holds fonts of its own, and it "
                                "carries no mark of a seeding by this tool (/.kernwell/seeding, "
                                "/.kernwell/seeded)\n");
      continue;
    }
    EXPECT_EQ(run.output, "seeded the device root " + dir.string() + "\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / ".kernwell/seeded"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".kernwell/seeding"));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(dir / "System/Library/Fonts/Cache/_H_Helvetica.ttc"));
    for (const auto& [path, what] : before) {
      EXPECT_EQ(after.count(path) ? after.at(path) : "gone", what) << path;
    }
  }
}

// The folders a seeding writes into (and a file it writes below each), from the root down.
struct SeedingPlace {
  const char* folder;
  const char* file;
};
const SeedingPlace kSeedingPlaces[] = {
    {".kernwell", ".kernwell/seeded"},
    {"System/Library/Fonts", "System/Library/Fonts/Cache/Georgia.ttf"},
    {"System/Library/Fonts/Cache", "System/Library/Fonts/Cache/GeezaPro.ttc"},
    {"System/Library/LockCydgets/Kernwell Clock.cydget",
     "System/Library/LockCydgets/Kernwell Clock.cydget/Widget.html"},
    {"Library/MobileSubstrate/DynamicLibraries",
     "Library/MobileSubstrate/DynamicLibraries/KernwellTweakMode.dylib"},
    {"private", "private/var/mobile/Containers/Bundle/Application/Sample/Reader.app/Info.plist"},
    {"private/var/mobile/Containers/Bundle/Application/Sample/Reader.app",
     "private/var/mobile/Containers/Bundle/Application/Sample/Reader.app/Info.plist"},
    {"private/var/mobile/Library/VoZorez2",
     "private/var/mobile/Library/VoZorez2/Emoji/Kernwell Faces.font/AppleColorEmoji.ttf"},
    {"private/var/mobile/Library/VoZorez2/Kernwell Sans.font",
     "private/var/mobile/Library/VoZorez2/Kernwell Sans.font/Georgia.ttf"},
    {"private/var/mobile/Library/VoZorez2/Unported",
     "private/var/mobile/Library/VoZorez2/Unported/KernwellMono.ttf"},
};

// A link at each folder a seeding writes into, the way the program resolves it: an absolute
// target names a device path (a phone's relocated font folder), so the link is followed inside
// the root, there to an existing host folder's path (that folder holding a user's files, one
// named as the tool's temporary files are) or to one that does not exist. Nothing outside the
// root is made, changed or removed; the root is seeded where the program finds its files.
TEST_F(SeedDeviceRootTest, ALinkInTheRootIsFollowedInsideIt) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "to existing host folders" : "to host folders that do not exist");
    const std::filesystem::path base = root() / (existing ? "absolute" : "dangling");
    const std::filesystem::path target = base / "root";
    const std::filesystem::path outside = base / "outside";
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(outside);
    {
      DeviceRootInUse inUse(target, root());
      int index = 0;
      for (const SeedingPlace& place : kSeedingPlaces) {
        const std::filesystem::path elsewhere = outside / std::to_string(index++);
        if (existing) {
          std::filesystem::create_directories(elsewhere);
          std::ofstream(elsewhere / "kept.txt") << "the user's own";
          std::ofstream(elsewhere / ".make-font-kept") << "the user's own too";
        }
        // Where the program finds the place, through the links made before.
        const std::filesystem::path link = foundAt("/" + std::string(place.folder), false);
        ASSERT_FALSE(link.empty()) << place.folder;
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(elsewhere, link);
      }
    }
    const std::map<std::string, std::string> before = snapshot(outside);

    kw::testing::CommandRun run = runSeedingTool(target);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(snapshot(outside), before);
    DeviceRootInUse inUse(target, root());
    for (const SeedingPlace& place : kSeedingPlaces) {
      const std::filesystem::path file = foundAt("/" + std::string(place.file));
      EXPECT_TRUE(!file.empty() && std::filesystem::is_regular_file(file)) << place.file;
    }
  }
}

// A link at each folder a seeding writes into whose target climbs above the root, to a folder
// there (holding a user's files, a mark of a finished seeding among them) or to none, leads out
// of the root: the tool says so, writes nothing in the root or out of it, and fails.
TEST_F(SeedDeviceRootTest, ALinkThatLeadsOutOfTheRootIsRefused) {
  int index = 0;
  for (const SeedingPlace& place : kSeedingPlaces) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(place.folder) + (existing ? " to a folder" : " to nothing"));
      const std::filesystem::path base = root() / ("escaping-" + std::to_string(index++));
      const std::filesystem::path target = base / "root";
      const std::filesystem::path outside = base / "outside";
      std::filesystem::create_directories(outside);
      std::ofstream(outside / "kept.txt") << "the user's own";
      std::ofstream(outside / ".make-font-kept") << "the user's own too";
      std::ofstream(outside / "seeded") << "the user's own, named as the tool's mark";
      const std::filesystem::path link = target / place.folder;
      std::filesystem::create_directories(link.parent_path());
      // One ".." for each folder above the link, and one more that climbs above the root.
      const std::filesystem::path folder = place.folder;
      std::string climb;
      for (auto component = folder.begin(); component != folder.end(); ++component) {
        climb += "../";
      }
      std::filesystem::create_directory_symlink(climb + (existing ? "outside" : "outside/none"),
                                                link);
      const std::map<std::string, std::string> outsideBefore = snapshot(outside);
      const std::map<std::string, std::string> rootBefore = snapshot(target);

      kw::testing::CommandRun run = runSeedingTool(target);
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(run.output.find("seed-device-root: cannot seed " + target.string() + ": /" +
                                place.folder + " is a link that leads out of the device root"),
                std::string::npos)
          << run.output;
      EXPECT_EQ(snapshot(outside), outsideBefore);
      EXPECT_EQ(snapshot(target), rootBefore);
    }
  }
}

// A step of a run traced by kSeedingWrapper: "mkdir" and the folder made, "fsync" and the
// file or folder flushed, "rename" and the file's path while written and its place.
struct TraceStep {
  std::string what, path, target;
};

std::vector<TraceStep> readTrace(const std::filesystem::path& file) {
  std::vector<TraceStep> steps;
  std::ifstream stream(file);
  for (std::string line; std::getline(stream, line);) {
    std::istringstream words(line);
    TraceStep step;
    std::getline(words, step.what, '\t');
    std::getline(words, step.path, '\t');
    std::getline(words, step.target, '\t');
    steps.push_back(step);
  }
  return steps;
}

bool flushedBetween(const std::vector<TraceStep>& steps, size_t from, size_t to,
                    const std::string& path) {
  return std::any_of(
      steps.begin() + static_cast<long>(from), steps.begin() + static_cast<long>(to),
      [&path](const TraceStep& step) { return step.what == "fsync" && step.path == path; });
}

// The folders given a new entry (a folder made or a file renamed in) before step
// `changedBefore` and not flushed after their last new entry and before step `flushedBefore`.
std::set<std::string> unflushedFolders(const std::vector<TraceStep>& steps, size_t changedBefore,
                                       size_t flushedBefore) {
  std::map<std::string, size_t> changed;
  for (size_t i = 0; i < changedBefore; ++i) {
    const TraceStep& step = steps[i];
    if (step.what == "mkdir") changed[std::filesystem::path(step.path).parent_path()] = i;
    if (step.what == "rename") changed[std::filesystem::path(step.target).parent_path()] = i;
  }
  std::set<std::string> left;
  for (const auto& change : changed) {
    if (!flushedBetween(steps, change.second, flushedBefore, change.first)) {
      left.insert(change.first);
    }
  }
  return left;
}

// The files renamed into place that were not flushed before, as "written-path as place".
std::vector<std::string> renamedUnflushed(const std::vector<TraceStep>& steps) {
  std::vector<std::string> unflushed;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].what == "rename" && !flushedBetween(steps, 0, i, steps[i].path)) {
      unflushed.push_back(steps[i].path + " as " + steps[i].target);
    }
  }
  return unflushed;
}

// The first step after `from` that renames a file into a place whose path ends in `ending`
// (any place for ""); steps.size() when there is none.
size_t renameStep(const std::vector<TraceStep>& steps, size_t from, const std::string& ending) {
  for (size_t i = from; i < steps.size(); ++i) {
    if (steps[i].what == "rename" && steps[i].target.ends_with(ending)) return i;
  }
  return steps.size();
}

// Each file is flushed to the disk before it is renamed into place, and the folders that got
// new entries are flushed before the mark of a seeding begun is followed by the first file and
// before the mark of a finished seeding is written: after a power loss, a finished mark never
// stands beside a font that is empty, nor a font of the tool's beside no mark at all.
TEST_F(SeedDeviceRootTest, EveryFileIsOnTheDiskBeforeTheMarksSaySo) {
  const std::filesystem::path target = root() / "traced" / "root";
  std::filesystem::create_directories(target);
  std::ofstream(target / "notes.txt") << "the user's own";
  const std::filesystem::path trace = root() / "traced" / "trace.txt";
  ASSERT_EQ(runWrappedSeedingTool(target, "trace", trace.string()), "exited with status 0");
  const std::vector<TraceStep> steps = readTrace(trace);

  const size_t begun = renameStep(steps, 0, "/.kernwell/seeding");
  const size_t firstFile = renameStep(steps, begun + 1, "");
  const size_t finished = renameStep(steps, 0, "/.kernwell/seeded");
  ASSERT_LT(begun, firstFile);
  ASSERT_LT(firstFile, finished);
  ASSERT_LT(finished, steps.size());
  EXPECT_EQ(unflushedFolders(steps, begun + 1, firstFile), std::set<std::string>{});
  EXPECT_EQ(unflushedFolders(steps, finished, finished), std::set<std::string>{});
  EXPECT_EQ(renamedUnflushed(steps), std::vector<std::string>{});
  EXPECT_GT(std::count_if(steps.begin(), steps.end(),
                          [](const TraceStep& step) { return step.what == "rename"; }),
            100);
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

// A seeding tool stopped by a signal (here its own SIGSTOP) does not hold the first start for
// ever: the program continues it, and the seeding runs to its end.
TEST_F(FirstStartSeedingTest, AStoppedSeedingToolIsContinued) {
  const std::filesystem::path tool = root() / "elsewhere" / "stopping.py";
  std::filesystem::create_directories(tool.parent_path());
  std::ofstream(tool) << "import os, signal, sys\n"
                      << "os.kill(os.getpid(), signal.SIGSTOP)\n"
                      << "os.makedirs(os.path.join(sys.argv[1], 'System/Library/Fonts/Cache'))\n";
  setenv("KERNWELL_SEEDER", tool.c_str(), 1);
  kw::Status seeded = seedNewDefaultDeviceRoot(std::nullopt);
  ASSERT_TRUE(seeded.ok()) << seeded.error().localizedDescription();
  EXPECT_TRUE(std::filesystem::is_directory(defaultRoot() / "System/Library/Fonts/Cache"));
}

}  // namespace
