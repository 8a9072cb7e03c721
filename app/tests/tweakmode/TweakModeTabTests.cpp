// The Tweak Mode tab: the install row without the tweak; with it, the master switch, the size
// change, the ways into the configuration screens and the apply row that saves the file,
// clears the caches and resprings.
#include <gtest/gtest.h>

#include "app/tests/tweakmode/TweakModeTest.h"
#include "platform/device/MainBundle.h"
#include "platform/process/Process.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"

namespace {

using Strings = std::vector<std::string>;

// The apply row removes these folders; tests put a file in each so that the removal shows as the
// folder no longer existing.
constexpr const char* kKeyboardCache = "/private/var/mobile/Library/Caches/com.apple.keyboards/";
constexpr const char* kStatusBarCache = "/private/var/root/Library/Caches/com.apple.UIStatusBar/";

// Without installTweak() the tab draws only its install row and no section 1. The tap goes through
// the URL opener that launch() records.
TEST_F(TweakModeTest, WithoutTheTweakTheTabOnlyLeadsToItsPackage) {
  launch();
  std::string drawn = run("draw");
  EXPECT_EQ(rows(drawn, "0."), Strings{"0.0  Install Kernwell Tweak Mode  >"});
  EXPECT_EQ(rows(drawn, "1."), Strings{});
  EXPECT_NE(drawn.find("This feature needs Kernwell Tweak Mode installed"), std::string::npos)
      << drawn;

  run("tap 0.0");
  EXPECT_EQ(openedURLs_, Strings{"cydia://package/com.kernwell.rorirezida"});
  // Without the tweak its file is neither created nor read.
  EXPECT_FALSE(exists(kTweakModeFilePath));
  EXPECT_TRUE(pending().empty());
}

// The first start writes {Enabled: false} in XML form, and the tab then draws the switch, three
// configuration rows, the slider and the apply row.
TEST_F(TweakModeTest, WithTheTweakTheFirstStartCreatesTheFileAndShowsItsFourSections) {
  installTweak();
  launch();
  EXPECT_EQ(tweakModeFile(), kw::Value(kw::dict({{"Enabled", false}})));
  EXPECT_TRUE(tweakModeFileIsXmlPlist());

  std::string drawn = run("draw");
  EXPECT_EQ(rows(drawn, "0."), Strings{"0.0  Enabled  (OFF)"});
  EXPECT_EQ(rows(drawn, "1."), (Strings{"1.0  Base  >", "1.1  Apps  >", "1.2  Extras  >"}));
  // After the percent comes the drawn track with its thumb, then the slider's own value.
  EXPECT_EQ(rows(drawn, "2."), Strings{"2.0  Size delta | 0%  <-----|-----> 0"});
  EXPECT_EQ(rows(drawn, "3."), Strings{"3.0  Apply and respring"});
  EXPECT_EQ(drawn.find("needs Kernwell Tweak Mode"), std::string::npos);
}

// Truncation, not flooring: -7.9 is stored as -7, not -8, and 0.5 as 0.
TEST_F(TweakModeTest, TheSliderStoresWholePercentTruncatedTowardZero) {
  installTweak();
  launch();
  struct Move {
    const char* value;
    int64_t stored;
    const char* shown;
  };
  const Move moves[] = {
      {"7.9", 7, "7%"},     {"-7.9", -7, "-7%"}, {"0.5", 0, "0%"},
      {"-25", -25, "-25%"}, {"25", 25, "25%"},
  };
  for (const Move& move : moves) {
    std::string drawn = run(std::string("slider ") + move.value);
    EXPECT_EQ(pending()["SizeDelta"], kw::Value(move.stored)) << move.value;
    EXPECT_TRUE(row(drawn, "2.0").starts_with(std::string("Size delta | ") + move.shown + " "))
        << move.value << "\n"
        << drawn;
  }
  // Nothing reaches the file before the apply row.
  EXPECT_EQ(tweakModeFile(), kw::Value(kw::dict({{"Enabled", false}})));
}

// Each case writes its file before launch, so the first start reads it instead of creating the
// default one.
TEST_F(TweakModeTest, TheSwitchAndSliderShowTheStoredValues) {
  struct Case {
    kw::Value enabled;
    kw::Value sizeDelta;
    const char* switchShown;
    const char* sizeShown;
  };
  // Going by these drawings, 12 and 8 both put the thumb in the eighth of eleven places and -25 in
  // the first. 99 puts it in the last, with the slider's value shown as 25 while the percent keeps
  // 99.
  const Case cases[] = {
      {true, 12, "(ON)", "Size delta | 12%  <-------|---> 12"},
      {false, -25, "(OFF)", "Size delta | -25%  <|----------> -25"},
      // Hand-edited forms: a text that reads as a number, a value beyond the slider's range
      // (shown as stored, the slider at its end), and values of no number at all.
      {"YES", "8", "(ON)", "Size delta | 8%  <-------|---> 8"},
      {1, 99, "(ON)", "Size delta | 99%  <----------|> 25"},
      {kw::Value(kw::Array{}), kw::Value(kw::Dictionary{}), "(OFF)",
       "Size delta | 0%  <-----|-----> 0"},
  };
  for (const Case& c : cases) {
    restart();
    writeTweakModeFile(kw::Value(kw::dict({{"Enabled", c.enabled}, {"SizeDelta", c.sizeDelta}})));
    installTweak();
    launch();
    std::string drawn = run("draw");
    EXPECT_EQ(row(drawn, "0.0"), std::string("Enabled  ") + c.switchShown) << drawn;
    EXPECT_EQ(row(drawn, "2.0"), c.sizeShown) << drawn;
  }
}

// The switch changes only the pending configuration; the file keeps false until the apply row.
TEST_F(TweakModeTest, TheSwitchStoresABooleanInThePendingConfigurationOnly) {
  installTweak();
  launch();
  EXPECT_EQ(row(run("switch"), "0.0"), "Enabled  (ON)");
  EXPECT_EQ(pending()["Enabled"], kw::Value(true));
  EXPECT_EQ(tweakModeFile()["Enabled"], kw::Value(false));
  run("switch");
  EXPECT_EQ(pending()["Enabled"], kw::Value(false));
}

// The pending edits reach the file in XML form, both cache folders go, and two kill commands are
// recorded. Only the second is seen by the termination handler.
TEST_F(TweakModeTest, ApplySavesTheWholeFileClearsTheCachesAndResprings) {
  installTweak();
  writeFile(std::string(kKeyboardCache) + "cache.dat", "old glyphs");
  writeFile(std::string(kStatusBarCache) + "bar.dat", "old glyphs");
  launch();
  run("switch");
  run("slider -7.9");
  run("tap 3.0");

  EXPECT_EQ(tweakModeFile(), kw::Value(kw::dict({{"Enabled", true}, {"SizeDelta", -7}})));
  EXPECT_TRUE(tweakModeFileIsXmlPlist());
  EXPECT_FALSE(exists(kKeyboardCache));
  EXPECT_FALSE(exists(kStatusBarCache));
  EXPECT_EQ(kw::recordedCommands(), (Strings{"killall -9 iBooks", "killall -9 SpringBoard"}));
  EXPECT_EQ(terminations_, Strings{"killall -9 SpringBoard"});
}

// The file is removed after launch; apply writes it again from the pending configuration, which
// still holds Enabled false.
TEST_F(TweakModeTest, ApplyWithoutAnyChangeStillWritesClearsAndResprings) {
  installTweak();
  launch();
  std::filesystem::remove(hostPath(kTweakModeFilePath));
  writeFile(std::string(kKeyboardCache) + "cache.dat", "old glyphs");
  run("tap 3.0");
  EXPECT_EQ(tweakModeFile(), kw::Value(kw::dict({{"Enabled", false}})));
  EXPECT_FALSE(exists(kKeyboardCache));
  EXPECT_EQ(kw::recordedCommands(), (Strings{"killall -9 iBooks", "killall -9 SpringBoard"}));
}

TEST_F(TweakModeTest, AConfigurationThatCannotBeSavedIsShownAndNothingIsRestarted) {
  installTweak();
  launch();
  // A folder where the file goes: no write can replace it, whoever runs the test.
  std::filesystem::remove(hostPath(kTweakModeFilePath));
  writeFile(std::string(kTweakModeFilePath) + "/in-the-way", "x");
  writeFile(std::string(kKeyboardCache) + "cache.dat", "old glyphs");
  run("switch");
  run("tap 3.0");
  const auto alerts = kw::UIAlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Kernwell");
  EXPECT_EQ(alerts[0]->message(), kw::localized("TXT_TWEAK_CONFIGURATION_CANNOT_BE_SAVED"));
  // Checks that the key resolved to a text, rather than the key being shown as the message.
  EXPECT_NE(alerts[0]->message(), "TXT_TWEAK_CONFIGURATION_CANNOT_BE_SAVED") << "a text of its own";
  // The tweak would read the old file at the restart: nothing is cleared or restarted.
  EXPECT_TRUE(exists(std::string(kKeyboardCache) + "cache.dat"));
  EXPECT_TRUE(kw::recordedCommands().empty());
  EXPECT_TRUE(terminations_.empty());
  EXPECT_EQ(pending()["Enabled"], kw::Value(true)) << "the edits stay, to be applied again";
}

// launch() itself sends the first "Tweak Mode" view. Each push and each return by "back" sends one
// more view under the name of the screen that appears.
TEST_F(TweakModeTest, EveryScreenNamesItselfAndSendsAScreenViewOnEachAppearance) {
  installTweak();
  addUserFonts();
  addApplications();
  launch();
  const std::pair<const char*, const char*> steps[] = {
      {"tap 1.0", "Tweak Mode - Base config"},    {"tap 0.0", "Tweak Mode - Fonts"},
      {"detail 1.0", "Tweak Mode - Font styles"}, {"back", "Tweak Mode - Fonts"},
      {"back", "Tweak Mode - Base config"},       {"back", "Tweak Mode"},
      {"tap 1.1", "Tweak Mode - Apps List"},      {"tap 0.0", "Tweak Mode - App config"},
      {"back", "Tweak Mode - Apps List"},         {"back", "Tweak Mode"},
      {"tap 1.2", "Tweak Mode - Extras config"},  {"tap 0.0", "Tweak Mode - Extra config"},
  };
  Strings expected = {"Tweak Mode"};
  for (const auto& [command, screenName] : steps) {
    run(command);
    expected.push_back(screenName);
  }
  // One view per appearance, under the name of the screen that appears.
  EXPECT_EQ(tracker_->screenViews, expected);
}

TEST_F(TweakModeTest, TheConfigurationScreensAreTitledByTheTab) {
  installTweak();
  launch();
  const std::pair<const char*, const char*> rows[] = {
      {"tap 1.0", "[< Tweak Mode]  Base"},
      {"tap 1.1", "[< Tweak Mode]  Apps"},
      {"tap 1.2", "[< Tweak Mode]  Extras"},
  };
  for (const auto& [command, title] : rows) {
    std::string drawn = run(command);
    // Qualified because the local array named rows hides the static helper.
    EXPECT_EQ(TweakModeTest::rows(drawn, "[<"), Strings{title}) << drawn;
    run("back");
  }
}

}  // namespace
