// A device root seeded by the repository's seeding tool, run as a real process: every script
// offers its sample font, and a sample applies from the Swap Mode screens, as a newcomer
// following the README would do it.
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
    const char* source = std::getenv("KERNWELL_SOURCE_DIR");
    if (!source) return -1;
    std::string command = std::string("/usr/bin/python3 '") + source +
                          "/tools/seed-device-root.py' '" + root().string() + "' >/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(SeedDeviceRootTest, EveryScriptOffersASampleThatApplies) {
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

  // The Chinese sample passes the installer's check of every file: no error alert, straight
  // to the respring, after which its row carries the check mark.
  runAll({"tab 1", "tap 2.1", "tap 1.0", "alert 1"});
  EXPECT_EQ(respringsSeen().size(), 1u);
  EXPECT_EQ(readPlistFile(kStateFilePath)["Config"][5], kw::Value("Kernwell Ming"));
  EXPECT_TRUE(exists("/private/var/mobile/Library/Kernwell2/Backup/STHeiti-Light.ttc"));
  launch();
  std::string screen = runAll({"tab 1", "tap 2.1"});
  EXPECT_EQ(lines(screen, "1.0  <checkmark> Kernwell Ming  (i)").size(), 1u) << screen;
}

}  // namespace
