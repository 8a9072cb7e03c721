#include "platform/device/DeviceRoot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  EnvironmentGuard() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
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
    EXPECT_EQ(mapped.value(), relative.empty() ? root() : root() / relative);
  }
}

// Links of every kind the system meets: inside the root by absolute or relative target,
// climbing above the root, naming a host folder, and loops.
class DeviceRootLinks : public testing::DeviceRootTest {
 protected:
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
    Result<fs::path> host = DeviceRoot::hostPath(path);
    if (host.ok()) EXPECT_TRUE(DeviceRoot::devicePath(host.value()).has_value()) << host.value();
  }
  // Writing through the link lands inside the root, never on the host file.
  Result<std::string> inside = DeviceRoot::resolve("/Library/outsideFile");
  ASSERT_TRUE(inside.ok());
  ASSERT_TRUE(FileManager::createDirectory(fs::path(inside.value()).parent_path().string()).ok());
  EXPECT_TRUE(FileManager::writeAtomically("/Library/outsideFile", std::string_view("x")).ok());
  EXPECT_EQ(FileManager::stringContentsAtPath(inside.value()).valueOr(""), "x");
  std::FILE* f = std::fopen((outside / "secret").c_str(), "r");
  char buffer[16] = {};
  std::fgets(buffer, sizeof buffer, f);
  std::fclose(f);
  EXPECT_STREQ(buffer, "secret");
  fs::remove_all(outside);
}

TEST_F(DeviceRootMapping, DevicePathOfHostPath) {
  EXPECT_EQ(DeviceRoot::devicePath(root()), "/");
  EXPECT_EQ(DeviceRoot::devicePath(root() / "System" / "Library"), "/System/Library");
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
    std::vector<std::string> storage = {"kernwell"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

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
    EXPECT_EQ(argv[argc], nullptr);
  }
}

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
