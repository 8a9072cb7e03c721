// Scratch folders: plain writes that stay inside their folder, and a fresh folder that takes
// the old one's place whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/device/FileManager.h"
#include "platform/device/ScratchFolder.h"
#include "platform/testing/DeviceRootTest.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class ScratchFolderTest : public testing::DeviceRootTest {
 protected:
  std::string read(std::string_view devicePath) {
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Names listing(std::string_view devicePath) {
    Names names;
    for (const auto& entry : fs::directory_iterator(hostPath(devicePath))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Written in place inside a folder resolved once, never through a link or out of the
// folder; every file is tried and the first failure reported.
TEST_F(ScratchFolderTest, PlainWritesStayInTheirFolder) {
  writeFile("/scratch/2.png", "old and longer");
  writeFile("/outside", "kept");
  ASSERT_TRUE(FileManager::createSymbolicLink("/scratch/3.png", "/outside").ok());
  Status status = ScratchFolder::writeFiles("/scratch", {{"1.png", "one"},
                                                         {"2.png", "two"},
                                                         {"3.png", "through a link"},
                                                         {"../escape", "x"},
                                                         {"4.png", ""}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().userInfo.at(kFilePathErrorKey), Value("/scratch/3.png"));
  EXPECT_EQ(read("/scratch/1.png"), "one");
  EXPECT_EQ(read("/scratch/2.png"), "two") << "truncated, not appended to";
  EXPECT_EQ(read("/outside"), "kept");
  EXPECT_FALSE(fs::exists(hostPath("/escape")));
  EXPECT_EQ(listing("/scratch"), (Names{"1.png", "2.png", "3.png", "4.png"}));
  EXPECT_FALSE(ScratchFolder::writeFiles("/missing", {{"a", "x"}}).ok());
  EXPECT_TRUE(ScratchFolder::writeFiles("/scratch", {{"5.png", "five"}}).ok());
}

// Exchanged with one rename and the old folder removed; with nothing in the place, simply
// moved there; a missing replacement changes nothing.
TEST_F(ScratchFolderTest, AFreshFolderTakesTheOldOnesPlaceWhole) {
  writeFile("/Kernwell2/Tmp/stale.png", "old");
  writeFile("/Kernwell2/.Tmp.new/427.png", "new");
  ASSERT_TRUE(ScratchFolder::replace("/Kernwell2/Tmp", "/Kernwell2/.Tmp.new").ok());
  EXPECT_EQ(listing("/Kernwell2/Tmp"), (Names{"427.png"}));
  EXPECT_EQ(listing("/Kernwell2"), (Names{"Tmp"}));

  writeFile("/Kernwell2/.Tmp.new/428.png", "newer");
  ASSERT_TRUE(FileManager::removeItem("/Kernwell2/Tmp").ok());
  ASSERT_TRUE(ScratchFolder::replace("/Kernwell2/Tmp", "/Kernwell2/.Tmp.new").ok());
  EXPECT_EQ(listing("/Kernwell2/Tmp"), (Names{"428.png"}));

  Status missing = ScratchFolder::replace("/Kernwell2/Tmp", "/Kernwell2/.Tmp.new");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, kFileNoSuchFileError);
  EXPECT_EQ(listing("/Kernwell2/Tmp"), (Names{"428.png"})) << "nothing lost";
  EXPECT_FALSE(ScratchFolder::replace("/", "/Kernwell2/Tmp").ok()) << "never the root";
}

}  // namespace
}  // namespace kw
