// The harness's kept folders and the capabilities a test thread goes without: the folder holds
// for root too, whether the machine lets root set the immutable flag or not, and for a child
// process that goes without root's file overrides.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/ImmutableFolder.h"
#include "platform/testing/WithoutCapabilities.h"

namespace {

namespace fs = std::filesystem;
using kw::testing::hasCapability;
using kw::testing::ImmutableFolder;
using kw::testing::WithoutCapabilities;

// What the calling thread may still do to a kept folder that holds the entry "kept".
struct Attempts {
  bool made = false;
  bool renamed = false;
  bool removed = false;
  bool modeSet = false;
};

Attempts attempt(const fs::path& folder) {
  Attempts done;
  const int fd = ::open((folder / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  done.made = fd >= 0;
  if (fd >= 0) ::close(fd);
  done.renamed = ::rename((folder / "kept").c_str(), (folder / "renamed").c_str()) == 0;
  done.removed =
      ::unlink((folder / "kept").c_str()) == 0 || ::unlink((folder / "renamed").c_str()) == 0;
  struct stat before {};
  ::stat(folder.c_str(), &before);
  done.modeSet = ::chmod(folder.c_str(), 0777) == 0;
  if (done.modeSet) ::chmod(folder.c_str(), before.st_mode & 07777);
  return done;
}

class HarnessImmutableFolderTest : public kw::testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    folder_ = root() / "kept";
    fs::create_directories(folder_);
    std::ofstream(folder_ / "kept") << "bytes";
  }
  fs::path folder_;
};

// Whatever this machine lets root do, the folder's entries stay, and so does its mode where the
// way says so; it is whole again, owner and mode included, once the object goes.
TEST_F(HarnessImmutableFolderTest, KeepsTheFolderWhateverRootMayDo) {
  const bool root = ::geteuid() == 0;
  using Way = ImmutableFolder::Way;
  struct Case {
    const char* name;
    std::vector<int> without;  // what the test thread goes without first
    std::optional<Way> expected;
  };
  const Case cases[] = {
      {"as the machine lets it", {}, root ? std::nullopt : std::optional(Way::kNoWriting)},
      {"root without the immutable flag",
       {CAP_LINUX_IMMUTABLE},
       root ? Way::kAnotherOwner : Way::kNoWriting},
      {"root that may give no folder away", {CAP_LINUX_IMMUTABLE, CAP_CHOWN}, Way::kNoWriting},
  };
  struct stat before {};
  ASSERT_EQ(::stat(folder_.c_str(), &before), 0);
  const bool overrides = hasCapability(CAP_DAC_OVERRIDE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutCapabilities without(c.without);
    ASSERT_TRUE(without.lacking());
    {
      ImmutableFolder kept(folder_);
      ASSERT_TRUE(kept.kept()) << kept.why();
      if (c.expected) EXPECT_EQ(kept.way(), *c.expected) << kept.why();
      const Attempts done = attempt(folder_);
      EXPECT_FALSE(done.made);
      EXPECT_FALSE(done.renamed);
      EXPECT_FALSE(done.removed);
      EXPECT_EQ(done.modeSet, !kept.modeKept());
    }
    EXPECT_EQ(hasCapability(CAP_DAC_OVERRIDE), overrides) << "root's overrides not given back";
    struct stat after {};
    ASSERT_EQ(::stat(folder_.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(fs::exists(folder_ / "kept"));
    std::ofstream(folder_ / "written") << "bytes";
    EXPECT_TRUE(fs::remove(folder_ / "written")) << "the folder is not writable again";
  }
}

// A child started while the folder is kept, that goes without root's file overrides as it
// starts, meets it kept too.
TEST(HarnessImmutableFolderChild, DISABLED_MeetsTheFolderKept) {
  const char* folder = std::getenv("KW_KEPT_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run by a test of kept folders only";
  WithoutCapabilities withoutOverrides(kw::testing::kFileOverrides);
  ASSERT_TRUE(withoutOverrides.lacking());
  const Attempts done = attempt(folder);
  EXPECT_FALSE(done.made);
  EXPECT_FALSE(done.renamed);
  EXPECT_FALSE(done.removed);
  EXPECT_FALSE(done.modeSet);
}

TEST_F(HarnessImmutableFolderTest, AChildWithoutRootsFileOverridesMeetsItKept) {
  for (bool withFlag : {true, false}) {
    SCOPED_TRACE(withFlag ? "as the machine lets it" : "root without the immutable flag");
    WithoutCapabilities withoutFlag(withFlag ? std::vector<int>{}
                                             : std::vector<int>{CAP_LINUX_IMMUTABLE});
    ImmutableFolder kept(folder_);
    if (!kept.modeKept()) {
      GTEST_SKIP() << "a folder of a user who is not root keeps no mode: " << kept.why();
    }
    const int status =
        kw::testing::runHiddenCase("HarnessImmutableFolderChild.DISABLED_MeetsTheFolderKept",
                                   {{"KW_KEPT_FOLDER", folder_.string()}});
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
