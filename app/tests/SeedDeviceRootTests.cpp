// The seeding tool run as a real process on a fresh device root: afterwards every script
// offers its sample font, and a sample font applies; seeding again keeps what is there.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/tests/KernwellAppTest.h"
#include "fontengine/DataProvider.h"

namespace {

class SeedDeviceRootTest : public KernwellAppTest {
 protected:
  int seed() {
    std::string command = std::string("'") + SEED_DEVICE_ROOT_PATH + "' --device-root '" +
                          root().string() + "' >/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(SeedDeviceRootTest, EveryScriptOffersASampleThatApplies) {
  // The tool, a process of its own, sees the root's device: the default one.
  kw::DeviceProfile::setCurrent(kw::DeviceProfile{});
  ASSERT_EQ(seed(), 0);
  launch();
  auto provider = DataProvider::dataProvider();
  const FontList* lists[] = {
      &provider->availableFonts(),       &provider->availableEmojiFonts(),
      &provider->availableArabicFonts(), &provider->availableChineseFonts(),
      &provider->availableHebrewFonts(), &provider->availableJapaneseFonts(),
      &provider->availableKhmerFonts(),  &provider->availableKoreanFonts(),
      &provider->availableThaiFonts(),
  };
  for (const FontList* list : lists) {
    ASSERT_FALSE(list->empty());
    EXPECT_TRUE(std::any_of(list->begin(), list->end(),
                            [](const auto& font) { return font->name() == "Kernwell Sample"; }));
  }

  // The Korean sample passes the installer's check of every file: no error alert, straight
  // to the respring.
  runAll({"tab 1", "tap 2.5", "tap 1.0", "alert 1"});
  EXPECT_EQ(respringsSeen().size(), 1u);
  EXPECT_EQ(readPlistFile(kStateFilePath)["Config"][11], kw::Value("Kernwell Sample"));

  // Seeding again makes nothing and leaves the applied files as they are.
  const std::string replaced = contents(systemFile("AppleSDGothicNeo-Regular.otf"));
  ASSERT_EQ(seed(), 0);
  EXPECT_EQ(contents(systemFile("AppleSDGothicNeo-Regular.otf")), replaced);
}

}  // namespace
