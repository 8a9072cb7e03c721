#include "platform/device/FileManager.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceRoot.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/WithoutCapabilities.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class FileManagerTest : public testing::DeviceRootTest {
 protected:
  std::string read(std::string_view devicePath) {
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Names hostListing(std::string_view devicePath) {
    Names names;
    for (const auto& entry : fs::directory_iterator(hostPath(devicePath))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

void expectFileError(const Status& status, int64_t code, std::string_view path) {
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().domain, kCocoaErrorDomain);
  EXPECT_EQ(status.error().code, code) << status.error().localizedDescription();
  EXPECT_EQ(status.error().userInfo.at(kFilePathErrorKey), Value(path));
}

template <typename T>
void expectFileError(const Result<T>& result, int64_t code, std::string_view path) {
  ASSERT_FALSE(result.ok());
  expectFileError(result.status(), code, path);
}

TEST_F(FileManagerTest, ListsOneLevelSortedSkippingHiddenUnlessAsked) {
  writeFile("/private/var/mobile/Library/VoZorez2/CK/b.font/STHeiti.ttf", "x");
  writeFile("/private/var/mobile/Library/VoZorez2/CK/a.font/STHeiti.ttf", "x");
  writeFile("/private/var/mobile/Library/VoZorez2/CK/.DS_Store", "x");
  const char* folder = "/private/var/mobile/Library/VoZorez2/CK";

  auto visible = FileManager::contentsOfDirectory(folder);
  ASSERT_TRUE(visible.ok());
  EXPECT_EQ(visible.value(), (Names{"a.font", "b.font"}));
  auto all = FileManager::contentsOfDirectory(folder, HiddenFiles::Include);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value(), (Names{".DS_Store", "a.font", "b.font"}));

  auto walk = FileManager::subpathsOfDirectory("/private/var/mobile/Library/VoZorez2");
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk.value(), (Names{"CK", "CK/.DS_Store", "CK/a.font", "CK/a.font/STHeiti.ttf",
                                 "CK/b.font", "CK/b.font/STHeiti.ttf"}));

  expectFileError(FileManager::contentsOfDirectory("/missing"), kFileNoSuchFileError, "/missing");
  const char* file = "/private/var/mobile/Library/VoZorez2/CK/a.font/STHeiti.ttf";
  EXPECT_FALSE(FileManager::contentsOfDirectory(file).ok());
  EXPECT_FALSE(FileManager::subpathsOfDirectory("/missing").ok());
}

TEST_F(FileManagerTest, ExistenceFollowsLinksInsideTheRoot) {
  writeFile("/System/Library/LockCydgets/Clock.cydget/index.html", "<html>");
  ASSERT_TRUE(
      FileManager::createSymbolicLink("/System/Library/Widgets", "/System/Library/LockCydgets")
          .ok());
  ASSERT_TRUE(FileManager::createSymbolicLink("/broken", "/no/such/thing").ok());
  struct Case {
    const char* path;
    bool exists;
    bool directory;
  };
  const Case cases[] = {
      {"/System/Library/LockCydgets", true, true},
      {"/System/Library/LockCydgets/Clock.cydget/index.html", true, false},
      {"/System/Library/Widgets/Clock.cydget", true, true},
      {"/broken", false, false},
      {"/nothing", false, false},
      {"/../etc", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileManager::fileExists(c.path), c.exists);
    EXPECT_EQ(FileManager::isDirectory(c.path), c.directory);
  }
  auto resolved = FileManager::resolvingSymlinksInPath("/System/Library/Widgets/Clock.cydget");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value(), "/System/Library/LockCydgets/Clock.cydget");
  auto target = FileManager::destinationOfSymbolicLink("/broken");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target.value(), "/no/such/thing");
}

TEST_F(FileManagerTest, CreatesFoldersWithAndWithoutIntermediates) {
  EXPECT_TRUE(FileManager::createDirectory("/private/var/mobile/Library/Kernwell2/Backup").ok());
  EXPECT_TRUE(fs::is_directory(hostPath("/private/var/mobile/Library/Kernwell2/Backup")));
  // Existing folder: fine with intermediates, an error without.
  EXPECT_TRUE(FileManager::createDirectory("/private/var/mobile/Library/Kernwell2").ok());
  expectFileError(FileManager::createDirectory("/private/var/mobile/Library/Kernwell2", false),
                  kFileWriteFileExistsError, "/private/var/mobile/Library/Kernwell2");
  expectFileError(FileManager::createDirectory("/a/b/c", false), kFileNoSuchFileError, "/a/b/c");
  // A file in the way is an error either way.
  writeFile("/file", "x");
  EXPECT_FALSE(FileManager::createDirectory("/file").ok());
  EXPECT_FALSE(FileManager::createDirectory("/file/below").ok());

  ASSERT_TRUE(createApplicationDirectories().ok());
  for (const std::string& dir : {cachesDirectory(), documentsDirectory(), preferencesDirectory(),
                                 applicationSupportDirectory(), temporaryDirectory()}) {
    EXPECT_TRUE(FileManager::isDirectory(dir)) << dir;
    EXPECT_TRUE(dir.starts_with("/private/var/mobile/")) << dir;
  }
}

TEST_F(FileManagerTest, CopiesAndMovesWithoutOverwriting) {
  writeFile("/src/tree/a.ttf", "A");
  writeFile("/src/tree/sub/b.ttf", "B");
  ASSERT_TRUE(FileManager::createSymbolicLink("/src/tree/link", "/src/tree/a.ttf").ok());
  writeFile("/taken", "keep me");

  ASSERT_TRUE(FileManager::copyItem("/src/tree", "/copy").ok());
  EXPECT_EQ(read("/copy/a.ttf"), "A");
  EXPECT_EQ(read("/copy/sub/b.ttf"), "B");
  EXPECT_TRUE(fs::is_symlink(hostPath("/copy/link")));
  EXPECT_EQ(read("/src/tree/a.ttf"), "A");

  ASSERT_TRUE(FileManager::copyItem("/src/tree/a.ttf", "/single.ttf").ok());
  EXPECT_EQ(read("/single.ttf"), "A");

  expectFileError(FileManager::copyItem("/src/tree/a.ttf", "/taken"), kFileWriteFileExistsError,
                  "/taken");
  expectFileError(FileManager::moveItem("/src/tree/a.ttf", "/taken"), kFileWriteFileExistsError,
                  "/taken");
  EXPECT_EQ(read("/taken"), "keep me");
  expectFileError(FileManager::copyItem("/nope", "/x"), kFileNoSuchFileError, "/nope");
  expectFileError(FileManager::moveItem("/nope", "/x"), kFileNoSuchFileError, "/nope");
  EXPECT_FALSE(FileManager::fileExists("/x"));

  EXPECT_FALSE(FileManager::copyItem("/src/tree", "/src/tree/sub/again").ok());
  EXPECT_FALSE(fs::exists(hostPath("/src/tree/sub/again")));
  ASSERT_TRUE(FileManager::moveItem("/src/tree", "/moved").ok());
  EXPECT_FALSE(FileManager::fileExists("/src/tree"));
  EXPECT_EQ(read("/moved/sub/b.ttf"), "B");
  EXPECT_FALSE(FileManager::copyItem("/moved", "/../outside").ok());
}

// A copy keeps the permission bits of each file (a private file stays private) and of each
// folder (as the file mode mask lets them, which takes nothing from these).
TEST_F(FileManagerTest, CopiesKeepPermissions) {
  struct Case {
    const char* path;
    mode_t mode;
  };
  const Case cases[] = {
      {"/src/private.plist", 0600},
      {"/src/tool", 0755},
      {"/src/locked", 0700},
      {"/src/locked/inside.ttf", 0444},
  };
  writeFile("/src/private.plist", "p");
  writeFile("/src/tool", "t");
  writeFile("/src/locked/inside.ttf", "i");
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    ASSERT_TRUE(FileManager::setPosixPermissions(it->path, it->mode).ok()) << it->path;
  }
  ASSERT_TRUE(FileManager::copyItem("/src", "/copy").ok());
  ASSERT_TRUE(FileManager::copyItem("/src/private.plist", "/single.plist").ok());
  for (const Case& c : cases) {
    const std::string copy = "/copy" + std::string(c.path).substr(4);
    SCOPED_TRACE(copy);
    Result<FileAttributes> attributes = FileManager::attributesOfItem(copy);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes.value().posixPermissions, c.mode);
  }
  EXPECT_EQ(FileManager::attributesOfItem("/single.plist").value().posixPermissions, 0600u);
  EXPECT_EQ(read("/copy/locked/inside.ttf"), "i");
}

// A pipe is no item to copy: the copy fails, and leaves nothing, also when the pipe is deep in
// a folder whose other entries were copied already.
TEST_F(FileManagerTest, ACopyThatMeetsAPipeFailsAndLeavesNothing) {
  writeFile("/src/a/first.ttf", "first");
  ASSERT_TRUE(FileManager::createDirectory("/src/b").ok());
  ASSERT_EQ(::mkfifo(hostPath("/src/b/pipe").c_str(), 0600), 0);
  for (const char* from : {"/src/b/pipe", "/src"}) {
    SCOPED_TRACE(from);
    expectFileError(FileManager::copyItem(from, "/copy"), kFileWriteUnknownError, "/copy");
    EXPECT_FALSE(fs::exists(fs::symlink_status(hostPath("/copy"))));
  }
}

// Root's rights that pass over the permission bits of files: without them root meets what the
// owner of the files meets, as a user who is not root does.
const std::vector<int> kOverrides = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// A tree its owner may read whole but may not write all of: the top folder and a folder in it
// are read-only, and a folder the owner may write sits inside one that it may not.
struct TreeItem {
  const char* path;  // below the top; "" is the top folder itself
  mode_t mode;
  const char* contents;  // nullptr for a folder
};
const TreeItem kLockedTree[] = {
    {"", 0555, nullptr},
    {"/font.ttf", 0444, "font"},
    {"/private", 0500, nullptr},
    {"/private/key.plist", 0600, "key"},
    {"/private/open", 0750, nullptr},
    {"/private/open/note.txt", 0644, "note"},
};

// Makes the locked tree at the host path `top`; its modes go on last, deepest first.
void makeLockedTree(const fs::path& top) {
  for (const TreeItem& item : kLockedTree) {
    const fs::path path = top.string() + item.path;
    if (item.contents == nullptr) {
      fs::create_directories(path);
    } else {
      std::ofstream(path, std::ios::binary) << item.contents;
    }
  }
  for (auto it = std::rbegin(kLockedTree); it != std::rend(kLockedTree); ++it) {
    fs::permissions(top.string() + it->path, static_cast<fs::perms>(it->mode));
  }
}

void expectLockedTree(const fs::path& top) {
  for (const TreeItem& item : kLockedTree) {
    const fs::path path = top.string() + item.path;
    SCOPED_TRACE(path.string());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode & 07777, item.mode);
    if (item.contents == nullptr) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
      std::ifstream in(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), item.contents);
    }
  }
}

// What a user who is not root may read it may copy, whatever it may write: the copy of a
// folder its owner may not write is filled before it gets that folder's mode.
TEST_F(FileManagerTest, ACopyOfFoldersItsOwnerMayNotWriteNeedsNoOverrides) {
  makeLockedTree(hostPath("/src/shelf"));
  {
    testing::WithoutCapabilities asOwner(kOverrides);
    ASSERT_TRUE(asOwner.lacking());
    const Status copied = FileManager::copyItem("/src/shelf", "/copy");
    ASSERT_TRUE(copied.ok()) << copied.error().localizedDescription();
  }
  expectLockedTree(hostPath("/copy"));
  expectLockedTree(hostPath("/src/shelf"));
}

std::atomic<int> gFilesReached{0};

// A copy that fails once folders it made have their own modes still takes away all it made,
// without root's overrides too: the last of three files cannot be read when the copy comes to
// it (its mode is taken away then), and the two read-only folders before it are filled.
TEST_F(FileManagerTest, ACopyThatFailsLateLeavesNothingWithoutOverrides) {
  for (const char* shelf : {"/src/shelf/one", "/src/shelf/two", "/src/shelf/three"}) {
    writeFile(std::string(shelf) + "/font.ttf", shelf);
    fs::permissions(hostPath(shelf), static_cast<fs::perms>(0555));
  }
  fs::permissions(hostPath("/src/shelf"), static_cast<fs::perms>(0555));
  gFilesReached = 0;
  FileManager::setBeforeCopyOpensForTesting([](int folder, const char* name) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ++gFilesReached == 3) {
      ::fchmodat(folder, name, 0, 0);
    }
  });
  {
    testing::WithoutCapabilities asOwner(kOverrides);
    ASSERT_TRUE(asOwner.lacking());
    expectFileError(FileManager::copyItem("/src/shelf", "/copy"), kFileWriteNoPermissionError,
                    "/copy");
  }
  EXPECT_EQ(gFilesReached.load(), 3) << "the copy did not come to its last file";
  EXPECT_FALSE(fs::exists(fs::symlink_status(hostPath("/copy"))));
}

// A file swapped for a pipe between the copy's look at it and its opening of it is refused as a
// pipe named at the start is, at once: the copy does not wait for a writer to the pipe. The
// limit only ends a copy that waits; letting it go then takes a writer that opens and closes.
TEST_F(FileManagerTest, AFileSwappedForAPipeBeforeTheCopyOpensItIsRefusedWithoutWaiting) {
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {{"/src/tune.ttf", "/single.ttf"}, {"/src", "/copy"}};
  FileManager::setBeforeCopyOpensForTesting([](int folder, const char* name) {
    if (fs::path(name).filename() != "tune.ttf") return;
    ::unlinkat(folder, name, 0);
    ::mkfifoat(folder, name, 0600);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    fs::remove(hostPath("/src/tune.ttf"));
    writeFile("/src/tune.ttf", "tune");
    auto copy = std::async(std::launch::async, [&] { return FileManager::copyItem(c.from, c.to); });
    const bool waited = copy.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
    while (copy.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const int writer = ::open(hostPath("/src/tune.ttf").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const Status copied = copy.get();
    EXPECT_FALSE(waited) << "the copy waited for a writer to the pipe";
    expectFileError(copied, kFileWriteUnknownError, c.to);
    EXPECT_FALSE(fs::exists(fs::symlink_status(hostPath(c.to))));
  }
}

// Moves the calling process into a mount namespace of its own (and a user namespace of its own
// where that needs rights it lacks, keeping its ids there) and mounts a new memory file system
// on `folder` there, which goes with the process. Call before threads start. "" when done,
// else why not.
std::string mountFileSystemOfItsOwn(const fs::path& folder) {
  auto failure = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS) != 0) {
    const std::string direct = failure("unshare(CLONE_NEWNS)");
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return direct + "; " + failure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    }
    for (const auto& [file, text] : {std::pair{"/proc/self/uid_map", uid + " " + uid + " 1"},
                                     std::pair{"/proc/self/setgroups", std::string("deny")},
                                     std::pair{"/proc/self/gid_map", gid + " " + gid + " 1"}}) {
      std::ofstream out(file);
      if (!(out << text << std::flush)) return failure(std::string("writing ") + file);
    }
  }
  // Nothing mounted here may reach the namespace of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failure("making the mounts private");
  }
  if (::mount("kernwell-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return failure("mounting a memory file system");
  }
  struct stat inside {};
  struct stat outside {};
  if (::stat(folder.c_str(), &inside) != 0 || ::stat(folder.parent_path().c_str(), &outside) != 0) {
    return failure("examining the mount");
  }
  if (inside.st_dev == outside.st_dev) return "the mount made no second file system";
  return "";
}

// A move to another file system copies and removes; what a user who is not root could move
// within one file system (folders it may not write included) it moves there too. The child
// mounts a file system of its own in the root, in a mount namespace of its own.
TEST_F(FileManagerTest, AMoveAcrossFileSystemsNeedsNoOverrides) {
  makeLockedTree(hostPath("/src/shelf"));
  ASSERT_TRUE(FileManager::createDirectory("/elsewhere").ok());
  const testing::ChildRun child =
      testing::runHiddenTest("FileManagerChild.DISABLED_MovesToAFileSystemOfItsOwn",
                             {{"KW_MOVE_CHILD_ROOT", root().string()}});
  if (!child.skipped.empty()) GTEST_SKIP() << "no file system of its own: " << child.skipped;
  EXPECT_TRUE(child.passed()) << child.output;
  EXPECT_FALSE(fs::exists(fs::symlink_status(hostPath("/src/shelf"))));
}

// Moves the locked tree of the root it is given to the file system it mounts in that root,
// without root's overrides, and finds it there whole (the mount goes with the process).
TEST(FileManagerChild, DISABLED_MovesToAFileSystemOfItsOwn) {
  const char* root = std::getenv("KW_MOVE_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by the test of a move across file systems only";
  DeviceRoot::setPath(root);
  const std::string why = mountFileSystemOfItsOwn(fs::path(root) / "elsewhere");
  if (!why.empty()) {
    std::printf("%s%s\n", testing::kChildSkipMarker, why.c_str());
    return;
  }
  {
    testing::WithoutCapabilities asOwner(kOverrides);
    ASSERT_TRUE(asOwner.lacking());
    const Status moved = FileManager::moveItem("/src/shelf", "/elsewhere/shelf");
    ASSERT_TRUE(moved.ok()) << moved.error().localizedDescription();
  }
  expectLockedTree(fs::path(root) / "elsewhere/shelf");
}

// The descriptors of process `pid` that name an item at or below one of `places`, as the
// kernel names it, and whether each is close-on-exec.
struct OpenItem {
  std::string path;
  bool closeOnExec = false;
};

std::vector<OpenItem> openItemsBelow(pid_t pid, const std::vector<fs::path>& places) {
  std::vector<OpenItem> items;
  const fs::path process = "/proc/" + std::to_string(pid);
  for (const auto& entry : fs::directory_iterator(process / "fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    const bool below = std::any_of(places.begin(), places.end(), [&](const fs::path& place) {
      return target == place.string() || target.starts_with(place.string() + "/");
    });
    if (error || !below) continue;
    std::ifstream info(process / "fdinfo" / entry.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("flags:")) {
        items.push_back({target, (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0});
      }
    }
  }
  return items;
}

// A process started while a copy is under way (the web engine starts its own at any time)
// inherits neither the file copied nor the copy, nor a folder of either: the copy's
// descriptors are close-on-exec. A child process runs the copy into a file-size limit; the
// signal that raises stops it there, half way, with the copy's descriptors open.
TEST_F(FileManagerTest, AProcessStartedWhileACopyIsUnderWayHoldsNoneOfItsItems) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* copy;  // the file being written when the limit stops the copy
  };
  const Case cases[] = {
      {"a file", "/src/big.ttf", "/single.ttf", "/single.ttf"},
      {"a folder", "/src", "/copy", "/copy/big.ttf"},
  };
  writeFile("/src/big.ttf", std::string(1024 * 1024, 'f'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child =
        kw::testing::startHiddenCase("FileManagerChild.DISABLED_CopiesIntoAFileSizeLimit",
                                     {{"KW_COPY_CHILD_ROOT", root().string()},
                                      {"KW_COPY_CHILD_FROM", c.from},
                                      {"KW_COPY_CHILD_TO", c.to}});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    const bool stopped = WIFSTOPPED(status);
    const std::vector<OpenItem> open =
        stopped ? openItemsBelow(child, {hostPath(c.from), hostPath(c.to)})
                : std::vector<OpenItem>{};
    if (stopped) {
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(stopped) << "the copy did not run into the limit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the copy cut short was reported as done";
    EXPECT_FALSE(fs::exists(hostPath(c.to))) << "the copy cut short left a part";

    // Both ends of the copy are open at that moment: the look is at the right process.
    for (const char* file : {"/src/big.ttf", c.copy}) {
      EXPECT_TRUE(
          std::any_of(open.begin(), open.end(),
                      [&](const OpenItem& item) { return item.path == hostPath(file).string(); }))
          << file << " is not open";
    }
    for (const OpenItem& item : open) EXPECT_TRUE(item.closeOnExec) << item.path;
  }
}

// Copies an item of the root it is given into a file-size limit; the signal the limit raises
// stops it there, half way, with the copy's descriptors open, until it is let go.
TEST(FileManagerChild, DISABLED_CopiesIntoAFileSizeLimit) {
  const char* root = std::getenv("KW_COPY_CHILD_ROOT");
  const char* from = std::getenv("KW_COPY_CHILD_FROM");
  const char* to = std::getenv("KW_COPY_CHILD_TO");
  if (root == nullptr || from == nullptr || to == nullptr) {
    GTEST_SKIP() << "run by the test of a copy under way only";
  }
  DeviceRoot::setPath(root);
  signal(SIGXFSZ, [](int) {
    signal(SIGXFSZ, SIG_IGN);
    raise(SIGSTOP);
  });
  struct rlimit limit = {64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::_Exit(FileManager::copyItem(from, to).ok() ? 1 : 0);
}

TEST_F(FileManagerTest, RemovesItemsButNeverThroughLinksOrTheRootItself) {
  writeFile("/System/Library/Fonts/Cache/x.ttf", "font");
  writeFile("/private/var/mobile/Library/Caches/com.apple.keyboards/images/1.png", "png");
  ASSERT_TRUE(FileManager::createSymbolicLink("/fonts", "/System/Library/Fonts").ok());

  ASSERT_TRUE(
      FileManager::removeItem("/private/var/mobile/Library/Caches/com.apple.keyboards").ok());
  EXPECT_FALSE(fs::exists(hostPath("/private/var/mobile/Library/Caches/com.apple.keyboards")));
  ASSERT_TRUE(FileManager::removeItem("/fonts").ok());
  EXPECT_EQ(read("/System/Library/Fonts/Cache/x.ttf"), "font");

  expectFileError(FileManager::removeItem("/fonts"), kFileNoSuchFileError, "/fonts");
  expectFileError(FileManager::removeItem("/"), kFileWriteNoPermissionError, "/");
  EXPECT_FALSE(FileManager::removeItem("/System/..").ok());
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(FileManagerTest, AnItemOfAnotherKindGivesWayAndOneOfTheKindStays) {
  writeFile("/elsewhere/kept.txt", "kept");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> place;  // puts something at the path
    FileType wanted;
    bool removed;
  };
  const Case cases[] = {
      {"file where a file belongs", [&](const std::string& p) { writeFile(p, "x"); },
       FileType::Regular, false},
      {"folder where a file belongs", [&](const std::string& p) { writeFile(p + "/in", "x"); },
       FileType::Regular, true},
      {"link where a file belongs",
       [](const std::string& p) {
         ASSERT_TRUE(FileManager::createSymbolicLink(p, "/elsewhere/kept.txt").ok());
       },
       FileType::Regular, true},
      {"pipe where a file belongs",
       [&](const std::string& p) { ASSERT_EQ(::mkfifo(hostPath(p).c_str(), 0644), 0); },
       FileType::Regular, true},
      {"file where a folder belongs", [&](const std::string& p) { writeFile(p, "x"); },
       FileType::Directory, true},
      {"folder where a folder belongs", [&](const std::string& p) { writeFile(p + "/in", "x"); },
       FileType::Directory, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/place/item";
    ASSERT_TRUE(FileManager::createDirectory("/place").ok());
    c.place(path);
    EXPECT_EQ(FileManager::isItemOfType(path, c.wanted), !c.removed);
    EXPECT_TRUE(FileManager::removeItemUnlessOfType(path, c.wanted).ok());
    EXPECT_EQ(!fs::exists(fs::symlink_status(hostPath(path))), c.removed);
    ASSERT_TRUE(FileManager::removeItem("/place").ok());
  }
  EXPECT_TRUE(FileManager::removeItemUnlessOfType("/nothing/here", FileType::Regular).ok());
  EXPECT_FALSE(FileManager::isItemOfType("/nothing/here", FileType::Regular));
  EXPECT_EQ(read("/elsewhere/kept.txt"), "kept");
}

TEST_F(FileManagerTest, AFolderHeldOpenListsMovesExaminesAndRemovesItsEntries) {
  writeFile("/crash/a.rec", "AAAA");
  writeFile("/crash/b.rec", "B");
  writeFile("/crash/.hidden", "h");
  writeFile("/crash/sub/c.rec", "C");
  writeFile("/other/b.rec", "taken");
  ASSERT_TRUE(FileManager::createSymbolicLink("/crash/link", "/other").ok());
  // A folder reached through a link is held at its target.
  ASSERT_TRUE(FileManager::createSymbolicLink("/elsewhere", "/other").ok());
  auto crash = Folder::open("/crash");
  auto other = Folder::open("/elsewhere");
  ASSERT_TRUE(crash.ok() && other.ok());
  EXPECT_FALSE(Folder::open("/nope").ok());
  EXPECT_FALSE(Folder::open("/crash/a.rec").ok());

  auto listed = crash.value().entries();
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const auto& entry : listed.value()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.rec", "b.rec", "link", "sub"}));
  EXPECT_EQ(crash.value().entries(HiddenFiles::Include).value().size(), 5u);

  auto attributes = crash.value().attributesOfEntry("a.rec");
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(attributes.value().size, 4u);
  EXPECT_EQ(crash.value().attributesOfEntry("link").value().type, FileType::SymbolicLink);
  expectFileError(crash.value().attributesOfEntry("gone"), kFileNoSuchFileError, "/crash/gone");

  ASSERT_TRUE(crash.value().moveEntry("a.rec", other.value()).ok());
  EXPECT_EQ(read("/other/a.rec"), "AAAA");
  EXPECT_FALSE(FileManager::fileExists("/crash/a.rec"));
  expectFileError(crash.value().moveEntry("b.rec", other.value()), kFileWriteFileExistsError,
                  "/elsewhere/b.rec");
  EXPECT_EQ(read("/other/b.rec"), "taken");
  expectFileError(crash.value().moveEntry("gone", other.value()), kFileNoSuchFileError,
                  "/crash/gone");

  ASSERT_TRUE(crash.value().removeEntry("link").ok());
  EXPECT_EQ(read("/other/b.rec"), "taken") << "a link goes, not what it names";
  ASSERT_TRUE(crash.value().removeEntry("sub").ok());
  ASSERT_TRUE(crash.value().removeEntry("b.rec").ok());
  expectFileError(crash.value().removeEntry("b.rec"), kFileNoSuchFileError, "/crash/b.rec");
  EXPECT_EQ(FileManager::contentsOfDirectory("/crash", HiddenFiles::Include).value(),
            (std::vector<std::string>{".hidden"}));
}

TEST_F(FileManagerTest, AttributesPermissionsAndDates) {
  writeFile("/private/var/mobile/Library/Kernwell2/Info.plist", "12345");
  const char* path = "/private/var/mobile/Library/Kernwell2/Info.plist";
  ASSERT_TRUE(FileManager::setPosixPermissions(path, 0600).ok());
  ASSERT_TRUE(FileManager::setModificationDate(path, Date{1600000000.25}).ok());
  ASSERT_TRUE(FileManager::createSymbolicLink("/link", path).ok());

  auto file = FileManager::attributesOfItem(path);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value().type, FileType::Regular);
  EXPECT_EQ(file.value().size, 5u);
  EXPECT_EQ(file.value().posixPermissions, 0600u);
  EXPECT_NEAR(file.value().modificationDate.secondsSince1970, 1600000000.25, 1e-3);
  // Dates no file can carry are refused and leave the date as it was.
  for (double seconds : {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), -1e300, 1e300}) {
    SCOPED_TRACE(seconds);
    EXPECT_FALSE(FileManager::setModificationDate(path, Date{seconds}).ok());
  }
  EXPECT_NEAR(FileManager::attributesOfItem(path).value().modificationDate.secondsSince1970,
              1600000000.25, 1e-3);

  auto folder = FileManager::attributesOfItem("/private/var/mobile");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value().type, FileType::Directory);
  auto link = FileManager::attributesOfItem("/link");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link.value().type, FileType::SymbolicLink);

  expectFileError(FileManager::attributesOfItem("/none"), kFileNoSuchFileError, "/none");
  expectFileError(FileManager::setPosixPermissions("/none", 0644), kFileNoSuchFileError, "/none");
}

TEST_F(FileManagerTest, ReadsWholeFilesAndReportsDevicePathsInErrors) {
  std::string big(300 * 1024, 'z');
  big[12345] = '\0';
  writeFile("/big.bin", big);
  auto bytes = FileManager::contentsAtPath("/big.bin");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), big);
  auto text = FileManager::stringContentsAtPath("/big.bin");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), big);

  writeFile("/empty", "");
  auto empty = FileManager::contentsAtPath("/empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  auto missing = FileManager::contentsAtPath("/private/var/mobile/none.plist");
  expectFileError(missing, kFileNoSuchFileError, "/private/var/mobile/none.plist");
  // The host location of the root is not the system's business.
  EXPECT_EQ(missing.error().localizedDescription().find(root().string()), std::string::npos);
  EXPECT_FALSE(FileManager::contentsAtPath("/").ok());

  // A FIFO has no writer here: reading it fails at once instead of waiting for one.
  ASSERT_EQ(::mkfifo(hostPath("/pipe").c_str(), 0644), 0);
  EXPECT_FALSE(FileManager::contentsAtPath("/pipe").ok());
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(FileManager::createDirectory("/prefs").ok());
  ASSERT_TRUE(FileManager::writeAtomically("/prefs/a.plist", std::string_view("first")).ok());
  ASSERT_TRUE(FileManager::writeAtomically("/prefs/a.plist", std::string_view("second")).ok());
  EXPECT_EQ(read("/prefs/a.plist"), "second");
  EXPECT_EQ(hostListing("/prefs"), (Names{"a.plist"}));
  auto attributes = FileManager::attributesOfItem("/prefs/a.plist");
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(attributes.value().posixPermissions, 0644u);
  // A private file stays private when it is replaced.
  ASSERT_TRUE(FileManager::setPosixPermissions("/prefs/a.plist", 0600).ok());
  ASSERT_TRUE(FileManager::writeAtomically("/prefs/a.plist", std::string_view("third")).ok());
  EXPECT_EQ(FileManager::attributesOfItem("/prefs/a.plist").value().posixPermissions, 0600u);
  EXPECT_EQ(read("/prefs/a.plist"), "third");

  // Failures: the folder is missing, or a folder stands where the file should go.
  expectFileError(FileManager::writeAtomically("/nowhere/a.plist", std::string_view("x")),
                  kFileNoSuchFileError, "/nowhere/a.plist");
  writeFile("/prefs/folder/inside", "kept");
  EXPECT_FALSE(FileManager::writeAtomically("/prefs/folder", std::string_view("x")).ok());
  EXPECT_EQ(read("/prefs/folder/inside"), "kept");
  EXPECT_EQ(hostListing("/prefs"), (Names{"a.plist", "folder"}));
}

// The disk fills up in the middle of the write (a file-size limit in a child process): the
// error is reported, the old file stays whole and the partial temporary is removed.
TEST_F(FileManagerTest, AtomicWriteThatFailsMidwayKeepsTheOldFile) {
  const std::string old(1000, 'o');
  writeFile("/state/Info.plist", old);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    Data large(1024 * 1024, 'n');
    Status written = FileManager::writeAtomically("/state/Info.plist", large);
    _exit(!written.ok() && written.error().domain == kCocoaErrorDomain ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
  EXPECT_EQ(read("/state/Info.plist"), old);
  EXPECT_EQ(hostListing("/state"), (Names{"Info.plist"}));
}

// Readers never see a part of a write: each read gives one of the complete versions.
TEST_F(FileManagerTest, ConcurrentReadersSeeWholeVersions) {
  ASSERT_TRUE(FileManager::createDirectory("/shared").ok());
  const std::string a(200 * 1024, 'a');
  const std::string b(100 * 1024, 'b');
  ASSERT_TRUE(FileManager::writeAtomically("/shared/file", a).ok());
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(FileManager::writeAtomically("/shared/file", i % 2 ? a : b).ok());
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto text = FileManager::stringContentsAtPath("/shared/file");
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(text.value() == a || text.value() == b)
        << "torn read of size " << text.value().size();
  }
  writer.join();
}

// Moves racing for one destination: exactly one wins each round and nothing is overwritten.
TEST_F(FileManagerTest, ConcurrentMovesNeverOverwriteEachOther) {
  constexpr int kMovers = 4;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    for (int m = 0; m < kMovers; ++m) {
      writeFile("/race/" + std::to_string(m), std::to_string(m));
    }
    std::atomic<int> winners{0};
    std::vector<std::thread> movers;
    for (int m = 0; m < kMovers; ++m) {
      movers.emplace_back([&, m] {
        if (FileManager::moveItem("/race/" + std::to_string(m), "/race/winner").ok()) ++winners;
      });
    }
    for (auto& t : movers) t.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    ASSERT_TRUE(FileManager::removeItem("/race").ok());
  }
}

// Copies racing for one destination: exactly one wins each round, and a loser that finds the
// winner's copy in its way leaves it there.
TEST_F(FileManagerTest, ConcurrentCopiesLeaveTheWinnersCopy) {
  constexpr int kCopiers = 4;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    for (int c = 0; c < kCopiers; ++c) {
      writeFile("/race/" + std::to_string(c), std::to_string(c));
    }
    std::atomic<int> winners{0};
    std::atomic<int> winner{-1};
    std::vector<std::thread> copiers;
    for (int c = 0; c < kCopiers; ++c) {
      copiers.emplace_back([&, c] {
        if (FileManager::copyItem("/race/" + std::to_string(c), "/race/winner").ok()) {
          ++winners;
          winner = c;
        }
      });
    }
    for (auto& t : copiers) t.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    ASSERT_EQ(read("/race/winner"), std::to_string(winner.load())) << "round " << round;
    ASSERT_TRUE(FileManager::removeItem("/race").ok());
  }
}

}  // namespace
}  // namespace kw
