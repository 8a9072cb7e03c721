/*
 * Checks the device root: absolute device paths map to host paths under the root, and ".." never
 * climbs above it. Symbolic link targets are read as device paths, so no link leads out of the
 * root. FileManager's file operations are run on both roads, the kernel's openat2 and the portable
 * resolver, with DeviceRootRoads running each of its tests once per road. Later cases choose the
 * root from --device-root, KERNWELL_DEVICE_ROOT, XDG_DATA_HOME and HOME, and map host paths back
 * to device paths. Every fixture builds on testing::DeviceRootTest, whose root() names the host
 * folder under test.
 */
#include "platform/device/DeviceRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/FileManager.h"
#include "platform/testing/DeviceRootTest.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Puts back the variables that choose the default root, so later tests see the real ones.
class EnvironmentGuard {
 public:
  // An unset variable is saved as std::nullopt, so the destructor can unset it again rather than
  // set it to an empty string.
  EnvironmentGuard() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // saved_ holds one entry per name, in kNames order, so index i pairs each value with its
  // variable.
  ~EnvironmentGuard() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"KERNWELL_DEVICE_ROOT", "XDG_DATA_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved_;
};

using DeviceRootMapping = testing::DeviceRootTest;

TEST_F(DeviceRootMapping, MapsDevicePathsIntoTheRootAndRefusesClimbingAbove) {
  struct Case {
    const char* devicePath;
    std::optional<const char*> relativeHostPath;  // nullopt: refused
  };
  // "//private//var/mobile/" loses its doubled and trailing slashes, and "/a/.." lands on the root
  // itself. Relative and empty paths are refused with the same error as climbing above "/".
  const Case cases[] = {
      {"/", ""},
      {"/System/Library/Fonts/Cache/x.ttf", "System/Library/Fonts/Cache/x.ttf"},
      {"//private//var/mobile/", "private/var/mobile"},
      {"/a/./b/../c", "a/c"},
      {"/a/..", ""},
      {"/..", std::nullopt},
      {"/a/../../etc/passwd", std::nullopt},
      {"/../System", std::nullopt},
      {"relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devicePath);
    Result<fs::path> mapped = DeviceRoot::map(c.devicePath);
    if (!c.relativeHostPath) {
      ASSERT_FALSE(mapped.ok());
      EXPECT_EQ(mapped.error().domain, kCocoaErrorDomain);
      EXPECT_EQ(mapped.error().code, kFileReadInvalidFileNameError);
      continue;
    }
    ASSERT_TRUE(mapped.ok()) << mapped.error().localizedDescription();
    std::string relative = *c.relativeHostPath;
    // The root itself is compared to root() unchanged, because root() / "" would add a trailing
    // separator.
    EXPECT_EQ(mapped.value(), relative.empty() ? root() : root() / relative);
  }
}

// Links of every kind the system meets: inside the root by absolute or relative target,
// climbing above the root, naming a host folder, and loops.
class DeviceRootLinks : public testing::DeviceRootTest {
 protected:
  // The links cover each kind of target: absolute device paths, relative paths, one that climbs
  // far above the root, an absolute host folder, a link through another link, a two-link loop, a
  // self loop and a dangling link.
  void SetUp() override {
    DeviceRootTest::SetUp();
    writeFile("/System/Library/Fonts/Cache/x.ttf", "font");
    link("/private/var/stash", "/System/Library");
    link("/Library/relative", "../System/Library/Fonts");
    link("/Library/escape", "../../../../../../etc");
    link("/Library/hostFolder", fs::temp_directory_path().string());
    link("/Library/chain", "relative/Cache");
    link("/loop/a", "b");
    link("/loop/b", "/loop/a");
    link("/loop/self", "self");
    link("/Library/dangling", "/nowhere/file");
  }

  // create_symlink needs the parent folder to exist, and it stores the target text as given,
  // unresolved.
  void link(const char* at, const std::string& target) {
    fs::create_directories(hostPath(at).parent_path());
    fs::create_symlink(target, hostPath(at));
  }
};

TEST_F(DeviceRootLinks, ResolvesLinksInsideTheRoot) {
  struct Case {
    const char* devicePath;
    std::optional<const char*> resolved;  // nullopt: refused
    int64_t code = 0;
  };
  // Traced: chain points to relative/Cache beside it. relative points to ../System/Library/Fonts
  // from /Library, that is /System/Library/Fonts, and adding Cache/x.ttf gives the font. Missing
  // and dangling paths resolve by text alone. Escapes are refused as invalid names and loops with
  // the unknown-error code.
  const Case cases[] = {
      {"/private/var/stash/Fonts/Cache/x.ttf", "/System/Library/Fonts/Cache/x.ttf"},
      {"/Library/relative/Cache/x.ttf", "/System/Library/Fonts/Cache/x.ttf"},
      {"/Library/chain/x.ttf", "/System/Library/Fonts/Cache/x.ttf"},
      {"/private/var/stash/../Library/Fonts", "/System/Library/Fonts"},
      // ".." applies to where the link led, as the kernel does.
      {"/Library/relative/..", "/System/Library"},
      {"/Library/dangling", "/nowhere/file"},
      {"/not/there/yet.txt", "/not/there/yet.txt"},
      {"/Library/escape", std::nullopt, kFileReadInvalidFileNameError},
      {"/Library/escape/passwd", std::nullopt, kFileReadInvalidFileNameError},
      {"/loop/a", std::nullopt, kFileReadUnknownError},
      {"/loop/self/x", std::nullopt, kFileReadUnknownError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devicePath);
    Result<std::string> resolved = DeviceRoot::resolve(c.devicePath);
    if (!c.resolved) {
      ASSERT_FALSE(resolved.ok()) << resolved.value();
      EXPECT_EQ(resolved.error().code, c.code);
      // A refusal names the device path that was asked for, not the point inside it where
      // resolution stopped.
      EXPECT_EQ(resolved.error().userInfo.at(kFilePathErrorKey), Value(c.devicePath));
      continue;
    }
    ASSERT_TRUE(resolved.ok()) << resolved.error().localizedDescription();
    EXPECT_EQ(resolved.value(), *c.resolved);
  }
  // A link to a host folder names that folder inside the root, which does not exist here.
  Result<std::string> host = DeviceRoot::resolve("/Library/hostFolder");
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.value(), fs::temp_directory_path().lexically_normal().string());
  EXPECT_FALSE(FileManager::isDirectory("/Library/hostFolder"));
}

TEST_F(DeviceRootLinks, LastComponentCanBeLeftUnresolved) {
  // The second argument false leaves a link in the last component unfollowed.
  Result<std::string> kept = DeviceRoot::resolve("/private/var/stash", false);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value(), "/private/var/stash");
  // Links before the last component are still followed.
  Result<std::string> inner = DeviceRoot::resolve("/private/var/stash/Fonts", false);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner.value(), "/System/Library/Fonts");
  // A loop in the last component does not matter when it is not followed.
  EXPECT_TRUE(DeviceRoot::resolve("/loop/a", false).ok());
}

TEST_F(DeviceRootLinks, NothingOutsideTheRootIsReachedThroughLinks) {
  // A real host file outside the root, named by a link inside it.
  fs::path outside = root().parent_path() / (root().filename().string() + "-outside");
  fs::create_directories(outside);
  std::FILE* out = std::fopen((outside / "secret").c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("secret", out);
  std::fclose(out);
  link("/Library/outsideFile", (outside / "secret").string());
  link("/Library/outsideByClimbing",
       "../../../../../../../../../../.." + (outside / "secret").string());

  // A missing folder left again by ".." must not stop the links after it from being followed.
  for (const char* path : {"/Library/outsideFile", "/Library/outsideByClimbing",
                           "/Library/missing/../outsideFile", "/missing/../Library/outsideFile"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(FileManager::fileExists(path));
    EXPECT_FALSE(FileManager::contentsAtPath(path).ok());
    // Whenever a host path is produced at all, it must map back to a device path, which means it
    // lies inside the root.
    Result<fs::path> host = DeviceRoot::hostPath(path);
    if (host.ok()) {
      EXPECT_TRUE(DeviceRoot::devicePath(host.value()).has_value()) << host.value();
    }
  }
  // Writing through the link lands inside the root, never on the host file.
  Result<std::string> inside = DeviceRoot::resolve("/Library/outsideFile");
  ASSERT_TRUE(inside.ok());
  // The link's target folder is created inside the root first, because writeAtomically fails on a
  // missing folder.
  ASSERT_TRUE(FileManager::createDirectory(fs::path(inside.value()).parent_path().string()).ok());
  EXPECT_TRUE(FileManager::writeAtomically("/Library/outsideFile", std::string_view("x")).ok());
  EXPECT_EQ(FileManager::stringContentsAtPath(inside.value()).valueOr(""), "x");
  std::FILE* f = std::fopen((outside / "secret").c_str(), "r");
  // The buffer is zeroed so that the string comparison still has a terminated string if fgets
  // reads nothing.
  char buffer[16] = {};
  std::fgets(buffer, sizeof buffer, f);
  std::fclose(f);
  EXPECT_STREQ(buffer, "secret");
  fs::remove_all(outside);
}

// The file operations on both roads: resolved by the kernel (openat2 against the held root
// descriptor) and by the portable resolver that serves where openat2 is missing. Neither
// reaches anything outside the root, whatever the links say or when they change.
class DeviceRootRoads : public DeviceRootLinks, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the kernel road (true) or the portable one (false) before each test.
  // outside_/folder/secret is a real host file that no device path may reach.
  void SetUp() override {
    DeviceRootLinks::SetUp();
    DeviceRoot::setKernelResolutionForTesting(GetParam());
    outside_ = root().parent_path() / (root().filename().string() + "-outside");
    fs::create_directories(outside_ / "folder");
    std::FILE* out = std::fopen((outside_ / "folder" / "secret").c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("secret", out);
    std::fclose(out);
  }
  void TearDown() override {
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot stop the
    // base teardown.
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
    DeviceRootLinks::TearDown();
  }
  std::string read(const char* path) {
    // Every failure reads as "(unreadable)", so an expectation compares one string whatever the
    // error.
    return FileManager::stringContentsAtPath(path).valueOr("(unreadable)");
  }

  fs::path outside_;
};

INSTANTIATE_TEST_SUITE_P(Roads, DeviceRootRoads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Portable"; });

TEST_P(DeviceRootRoads, EscapesLeadBackIntoTheRootOrNowhere) {
  // This proves the switch took effect, so the two instances do not both test the same road.
  ASSERT_EQ(DeviceRoot::resolvesInKernel(), GetParam());
  writeFile("/etc/passwd", "the root's own");
  link("/Library/passwd", "/etc/passwd");
  link("/Library/climbing", "../../../../../../../../../etc/passwd");
  link("/Library/hostSecret", (outside_ / "folder" / "secret").string());
  // Its absolute target is a device path, looked up under the root, which has no /proc.
  link("/Library/procSelf", "/proc/self/root/etc/passwd");
  // An absolute target is a device path: the root's /etc/passwd, never the host's.
  EXPECT_EQ(read("/Library/passwd"), "the root's own");
  // A link that climbs above the root stops at it (kernel) or is refused (portable).
  const std::string climbed = read("/Library/climbing");
  EXPECT_TRUE(climbed == "the root's own" || climbed == "(unreadable)") << climbed;
  EXPECT_EQ(read("/Library/hostSecret"), "(unreadable)");
  EXPECT_EQ(read("/Library/procSelf"), "(unreadable)");
  EXPECT_FALSE(FileManager::fileExists("/Library/hostSecret"));
  // The path's own ".." past "/" is refused on both roads.
  for (const char* path : {"/../etc/passwd", "/etc/../../etc/passwd", "relative/etc/passwd"}) {
    SCOPED_TRACE(path);
    Result<int> fd = DeviceRoot::open(path, O_RDONLY, DeviceRoot::Access::Read);
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error().code, kFileReadInvalidFileNameError);
    EXPECT_EQ(FileManager::contentsAtPath(path).error().code, kFileReadInvalidFileNameError);
  }
  // A loop of links is refused with the kernel's own error.
  for (const char* path : {"/loop/a", "/loop/self/x"}) {
    SCOPED_TRACE(path);
    Result<Data> looped = FileManager::contentsAtPath(path);
    ASSERT_FALSE(looped.ok());
    EXPECT_EQ(looped.error().code, kFileReadUnknownError);
    // The loop error carries ELOOP under the POSIX code key on both roads.
    EXPECT_EQ(looped.error().userInfo.at(kPOSIXErrorCodeKey), Value(int64_t{ELOOP}));
  }
}

TEST_P(DeviceRootRoads, FifoIsNoFileAndDoesNotBlock) {
  // Opening a FIFO for reading would wait for a writer, so it must be refused with EINVAL before
  // any blocking open. It still counts as existing.
  ASSERT_EQ(::mkfifo(hostPath("/Library/pipe").c_str(), 0644), 0);
  link("/Library/toPipe", "/Library/pipe");
  for (const char* path : {"/Library/pipe", "/Library/toPipe"}) {
    SCOPED_TRACE(path);
    Result<Data> bytes = FileManager::contentsAtPath(path);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().userInfo.at(kPOSIXErrorCodeKey), Value(int64_t{EINVAL}));
    EXPECT_TRUE(FileManager::fileExists(path));
  }
  EXPECT_EQ(FileManager::attributesOfItem("/Library/pipe").value().type, FileType::Other);
  // attributesOfItem does not follow a link in the last place, so toPipe reports SymbolicLink.
  EXPECT_EQ(FileManager::attributesOfItem("/Library/toPipe").value().type, FileType::SymbolicLink);
}

// First the folder becomes a link to a real host folder. That target is taken as a device path
// that does not exist in the root, so reads, listings and writes all fail and no file appears
// beside the host secret. Then it links to the device path /elsewhere, which is followed.
TEST_P(DeviceRootRoads, FolderSwappedForALinkBetweenTwoCallsIsFollowedInsideOnly) {
  writeFile("/data/folder/secret", "inside");
  writeFile("/elsewhere/secret", "moved");
  EXPECT_EQ(read("/data/folder/secret"), "inside");
  auto swapFolder = [&](const std::string& target) {
    fs::remove_all(hostPath("/data/folder"));
    fs::create_symlink(target, hostPath("/data/folder"));
  };
  swapFolder((outside_ / "folder").string());
  EXPECT_EQ(read("/data/folder/secret"), "(unreadable)");
  EXPECT_FALSE(FileManager::fileExists("/data/folder/secret"));
  EXPECT_FALSE(FileManager::contentsOfDirectory("/data/folder").ok());
  // A write through the swapped folder lands inside the root, never beside the host file.
  EXPECT_FALSE(FileManager::writeAtomically("/data/folder/new", std::string_view("x")).ok());
  EXPECT_FALSE(fs::exists(outside_ / "folder" / "new"));
  fs::remove(hostPath("/data/folder"));
  swapFolder("/elsewhere");
  EXPECT_EQ(read("/data/folder/secret"), "moved");
  EXPECT_EQ(FileManager::contentsOfDirectory("/data/folder").valueOr({}),
            std::vector<std::string>{"secret"});
  std::string hostSecret;
  std::getline(std::ifstream(outside_ / "folder" / "secret"), hostSecret);
  EXPECT_EQ(hostSecret, "secret");
}

// Removing the root and making it again under the same name must not leave the held root
// descriptor on the removed folder. Each later call uses the new folder.
TEST_P(DeviceRootRoads, RootMadeAnewUnderTheSameNameIsTheOneUsed) {
  writeFile("/state.txt", "first");
  EXPECT_EQ(read("/state.txt"), "first");
  fs::remove_all(root());
  EXPECT_EQ(read("/state.txt"), "(unreadable)");
  writeFile("/state.txt", "second");
  EXPECT_EQ(read("/state.txt"), "second");
  ASSERT_TRUE(FileManager::writeAtomically("/state.txt", std::string_view("third")).ok());
  EXPECT_EQ(read("/state.txt"), "third");
  // Another root chosen meanwhile is used at once.
  const fs::path other = outside_ / "root";
  fs::create_directories(other);
  DeviceRoot::setPath(other);
  EXPECT_EQ(read("/state.txt"), "(unreadable)");
  EXPECT_EQ(read("/folder/secret"), "(unreadable)");
  DeviceRoot::setPath(root());
  EXPECT_EQ(read("/state.txt"), "third");
}

// An atomic write keeps an existing file's 0600 mode, and a new file gets 0644.
TEST_P(DeviceRootRoads, WritesReplaceWholeAndKeepPermissions) {
  writeFile("/prefs/private.plist", "old");
  fs::permissions(hostPath("/prefs/private.plist"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(FileManager::writeAtomically("/prefs/private.plist", std::string_view("new")).ok());
  EXPECT_EQ(read("/prefs/private.plist"), "new");
  EXPECT_EQ(FileManager::attributesOfItem("/prefs/private.plist").value().posixPermissions, 0600);
  ASSERT_TRUE(FileManager::writeAtomically("/prefs/fresh.plist", std::string_view("n")).ok());
  EXPECT_EQ(FileManager::attributesOfItem("/prefs/fresh.plist").value().posixPermissions, 0644);
  // A link in the last place is written through, to its target inside the root.
  link("/prefs/current.plist", "/prefs/private.plist");
  ASSERT_TRUE(FileManager::writeAtomically("/prefs/current.plist", std::string_view("l")).ok());
  EXPECT_EQ(read("/prefs/private.plist"), "l");
  EXPECT_EQ(FileManager::attributesOfItem("/prefs/current.plist").value().type,
            FileType::SymbolicLink);
  // Hidden entries are included, so exactly three names also show that no temporary file from the
  // writes is left behind.
  EXPECT_EQ(FileManager::contentsOfDirectory("/prefs", HiddenFiles::Include).valueOr({}),
            (std::vector<std::string>{"current.plist", "fresh.plist", "private.plist"}));
  // A missing folder fails as such, and leaves nothing behind.
  Result<Data> none = FileManager::contentsAtPath("/missing/file");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, kFileNoSuchFileError);
  EXPECT_FALSE(FileManager::writeAtomically("/missing/file", std::string_view("x")).ok());
}

TEST_P(DeviceRootRoads, ListingGivesEachEntrysOwnType) {
  writeFile("/fonts/A.font/a.ttf", "a");
  writeFile("/fonts/b.ttf", "b");
  writeFile("/fonts/.hidden", "h");
  link("/fonts/c.ttf", "/fonts/b.ttf");
  // By default the hidden file is left out, which is three entries against four with
  // HiddenFiles::Include. A link is reported as SymbolicLink, not as its target's type.
  Result<std::vector<DirectoryEntry>> entries = FileManager::entriesOfDirectory("/fonts");
  ASSERT_TRUE(entries.ok()) << entries.error().localizedDescription();
  std::vector<std::pair<std::string, FileType>> seen;
  for (const DirectoryEntry& entry : entries.value()) seen.emplace_back(entry.name, entry.type);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, FileType>>{{"A.font", FileType::Directory},
                                                           {"b.ttf", FileType::Regular},
                                                           {"c.ttf", FileType::SymbolicLink}}));
  EXPECT_EQ(FileManager::entriesOfDirectory("/fonts", HiddenFiles::Include).value().size(), 4u);
  // Listing a regular file fails.
  EXPECT_FALSE(FileManager::entriesOfDirectory("/fonts/b.ttf").ok());
}

TEST_F(DeviceRootMapping, DevicePathOfHostPath) {
  EXPECT_EQ(DeviceRoot::devicePath(root()), "/");
  EXPECT_EQ(DeviceRoot::devicePath(root() / "System" / "Library"), "/System/Library");
  // The mapping back is done on the text, so "a/../b" becomes "/b". Anything that normalises to
  // outside the root gives std::nullopt.
  EXPECT_EQ(DeviceRoot::devicePath(root() / "a" / ".." / "b"), "/b");
  EXPECT_EQ(DeviceRoot::devicePath(root().parent_path()), std::nullopt);
  EXPECT_EQ(DeviceRoot::devicePath(root() / ".." / "other"), std::nullopt);
}

TEST_F(DeviceRootMapping, RunOptionsChooseTheRoot) {
  EnvironmentGuard environment;
  struct Case {
    std::vector<std::string> arguments;  // after the program name
    const char* environmentRoot;         // KERNWELL_DEVICE_ROOT relative to root(), or nullptr
    bool fails;
    const char* expectedRoot;  // relative to root()
    std::vector<std::string> remaining;
  };
  const std::string base = root().string();
  // Traced: the option with a separate value or with "=" is removed from argv and the rest kept.
  // The option beats the environment, and the environment is used when there is no option. With
  // neither, the root is XDG_DATA_HOME/kernwell/device. A missing or empty value fails.
  const Case cases[] = {
      {{"--device-root", base + "/option", "-x"}, nullptr, false, "option", {"-x"}},
      {{"-y", "--device-root=" + base + "/equals"}, nullptr, false, "equals", {"-y"}},
      {{"--device-root", base + "/wins"}, "environment", false, "wins", {}},
      {{"a", "b"}, "environment", false, "environment", {"a", "b"}},
      {{"a"}, nullptr, false, "xdg/kernwell/device", {"a"}},
      {{"--device-root"}, nullptr, true, "", {}},
      {{"--device-root="}, nullptr, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    setenv("XDG_DATA_HOME", (base + "/xdg").c_str(), 1);
    if (c.environmentRoot) {
      setenv("KERNWELL_DEVICE_ROOT", (base + "/" + c.environmentRoot).c_str(), 1);
    } else {
      unsetenv("KERNWELL_DEVICE_ROOT");
    }
    // storage owns the argument strings and argv only points into them, so storage must outlive
    // the call.
    std::vector<std::string> storage = {"kernwell"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    // The call rewrites argc and argv in place, dropping the option. It also sets
    // DeviceRoot::path() and creates the chosen folder.
    Result<fs::path> chosen = DeviceRoot::configureFromArguments(argc, argv.data());
    if (c.fails) {
      EXPECT_FALSE(chosen.ok());
      continue;
    }
    ASSERT_TRUE(chosen.ok()) << chosen.error().localizedDescription();
    fs::path expected = root() / c.expectedRoot;
    EXPECT_EQ(chosen.value(), expected);
    EXPECT_EQ(DeviceRoot::path(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    std::vector<std::string> rest(argv.begin() + 1, argv.begin() + argc);
    EXPECT_EQ(rest, c.remaining);
    // argv stays null-terminated at the new argc.
    EXPECT_EQ(argv[argc], nullptr);
  }
}

// Unsetting each variable in turn falls through to the next. Under HOME the root is
// .local/share/kernwell/device.
TEST(DeviceRootDefault, EnvironmentThenXdgThenHome) {
  EnvironmentGuard environment;
  setenv("KERNWELL_DEVICE_ROOT", "/srv/phone", 1);
  EXPECT_EQ(DeviceRoot::defaultPath(), fs::path("/srv/phone"));
  unsetenv("KERNWELL_DEVICE_ROOT");
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(DeviceRoot::defaultPath(), fs::path("/data/xdg/kernwell/device"));
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(DeviceRoot::defaultPath(), fs::path("/home/tester/.local/share/kernwell/device"));
}

}  // namespace
}  // namespace kw
