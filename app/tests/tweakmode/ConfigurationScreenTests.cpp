// The Base, application and keyboard screens: what they show of the pending and saved
// configurations, what their switches write, and the Tweak Mode file that the apply row
// writes after a session of edits, including one over a file edited by hand into a wrong
// shape.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/tests/tweakmode/TweakModeTest.h"
#include "fontengine/PersistentDataManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/UIAlertView.h"

namespace {

using Strings = std::vector<std::string>;

const Strings kStyleTitles = {"Regular", "Italic",        "Bold",        "Bold Italic",
                              "Medium",  "Medium Italic", "Light",       "Light Italic",
                              "Thin",    "Thin Italic",   "Ultra Light", "Ultra Light Italic"};

class ConfigurationScreenTest : public TweakModeTest {
 protected:
  void SetUp() override {
    TweakModeTest::SetUp();
    installTweak();
    addApplications();
  }

  // Goes back to the Tweak Mode tab.
  void backToTab() {
    while (navigation()->viewControllers().size() > 1) run("back");
  }
};

TEST_F(ConfigurationScreenTest, TheAppsListOffersKnownSystemApplicationsAndEveryUserApplication) {
  launch();
  std::string drawn = run("tap 1.1");
  // Sorted by display name; "Secret" is a system application Tweak Mode does not offer.
  EXPECT_EQ(rows(drawn, "0."), (Strings{"0.0  Chat  >", "0.1  Notes  >", "0.2  Safari  >"}));
  std::string safari = run("tap 0.2");
  EXPECT_EQ(rows(safari, "[<"), Strings{"[< Apps]  Safari"});
}

// An application's entry sits beside the configuration's own keys, under its identifier: an
// application whose identifier is one of those keys, or that the file could not hold, would
// edit the master switch, the size or another entry, or make every apply fail.
TEST_F(ConfigurationScreenTest, ApplicationsWhoseIdentifierCannotNameAnEntryAreNotOffered) {
  const std::pair<const char*, const char*> odd[] = {{"Enabled", "Odd Enabled"},
                                                     {"SizeDelta", "Odd Size"},
                                                     {"Base", "Odd Base"},
                                                     {"Keyboard", "Odd Keyboard"},
                                                     {"com.example.\x01", "Odd Control"}};
  int container = 0;
  for (const auto& [identifier, name] : odd) {
    // Binary, which carries any text an identifier may hold.
    kw::Result<kw::Data> info = kw::writePropertyList(
        kw::Value(kw::dict({{"CFBundleIdentifier", identifier}, {"CFBundleDisplayName", name}})),
        kw::PropertyListFormat::Binary);
    ASSERT_TRUE(info.ok());
    writeBytes("/private/var/mobile/Containers/Bundle/Application/Odd" +
                   std::to_string(container++) + "/Odd.app/Info.plist",
               info.value());
  }
  launch();
  std::string drawn = run("tap 1.1");
  EXPECT_EQ(rows(drawn, "0."), (Strings{"0.0  Chat  >", "0.1  Notes  >", "0.2  Safari  >"}));
}

TEST_F(ConfigurationScreenTest, AnApplicationWithoutEntryShowsTheFallbackAndChangesNothing) {
  launch();
  const kw::Dictionary before = pending();
  run("tap 1.1");
  std::string drawn = run("tap 0.2");  // Safari
  EXPECT_EQ(row(drawn, "0.0"), "Included  (ON)");
  EXPECT_EQ(row(drawn, "1.0"), "Auto pair  >");
  Strings expected;
  for (size_t i = 0; i < kStyleTitles.size(); ++i) {
    expected.push_back("2." + std::to_string(i) + "  " + kStyleTitles[i] + " | Base {darkgray}  >");
  }
  EXPECT_EQ(rows(drawn, "2."), expected);
  EXPECT_EQ(pending(), before);
}

TEST_F(ConfigurationScreenTest, TheIncludedSwitchCreatesTheEntryHoldingOnlyIncluded) {
  launch();
  struct Screen {
    Strings commands;
    const char* configKey;
  };
  const Screen screens[] = {
      {{"tap 1.1", "tap 0.0"}, "com.example.chat"},
      {{"tap 1.2", "tap 0.0"}, "Keyboard"},
  };
  for (const Screen& screen : screens) {
    for (const std::string& command : screen.commands) run(command);
    EXPECT_EQ(row(run("switch"), "0.0"), "Included  (OFF)") << screen.configKey;
    EXPECT_EQ(pending()[screen.configKey], kw::Value(kw::dict({{"Included", false}})));
    EXPECT_EQ(row(run("switch"), "0.0"), "Included  (ON)") << screen.configKey;
    EXPECT_EQ(pending()[screen.configKey], kw::Value(kw::dict({{"Included", true}})));
    backToTab();
  }
}

TEST_F(ConfigurationScreenTest, PendingValuesNotSavedYetShowInBlue) {
  writeTweakModeFile(kw::Value(kw::dict(
      {{"Enabled", true},
       {"Base", kw::dict({{"Regular", "Avenir-Bold"}, {"Bold", ""}, {"Light", "Georgia"}})},
       {"com.example.chat",
        kw::dict({{"Included", true}, {"Regular", "Comic.font/Regular.ttf"}, {"Bold", ""}})}})));
  launch();
  // Edits of the pending configuration that no apply row has saved.
  kw::Dictionary& config = pending();
  config["Base"].at("Italic") = "Avenir-Italic";                // no saved value
  config["Base"].at("Light") = "Avenir";                        // differs from the saved one
  config["com.example.chat"].asDictionary()->erase("Regular");  // only the saved value left
  config["com.apple.mobilenotes"] = kw::dict({{"Thin", ""}});   // entry not saved at all

  struct Case {
    Strings commands;
    const char* index;
    const char* shown;
  };
  const Case cases[] = {
      {{"tap 1.0"}, "1.0", "Regular | Avenir-Bold {darkgray}  >"},  // as saved
      {{"tap 1.0"}, "1.1", "Italic | Avenir-Italic {blue}  >"},
      {{"tap 1.0"}, "1.2", "Bold | Default {darkgray}  >"},  // "" is the system font
      {{"tap 1.0"}, "1.6", "Light | Avenir {blue}  >"},
      {{"tap 1.0"}, "1.8", "Thin | Default {darkgray}  >"},  // nothing anywhere
      {{"tap 1.1", "tap 0.0"}, "2.0", "Regular | Comic.font/Regular.ttf {darkgray}  >"},
      {{"tap 1.1", "tap 0.0"}, "2.2", "Bold | Base {darkgray}  >"},  // "" falls back to Base
      {{"tap 1.1", "tap 0.1"}, "2.8", "Thin | Base {blue}  >"},
      {{"tap 1.1", "tap 0.1"}, "2.0", "Regular | Base {darkgray}  >"},
  };
  for (const Case& c : cases) {
    std::string drawn;
    for (const std::string& command : c.commands) drawn = run(command);
    EXPECT_EQ(row(drawn, c.index), c.shown) << drawn;
    backToTab();
  }
}

// Blue marks what the file does not hold yet: an apply that could not write the file leaves
// the edits blue, and only a later apply that saves them turns them gray.
TEST_F(ConfigurationScreenTest, EditsAnApplyCouldNotSaveStayMarkedUnsaved) {
  writeTweakModeFile(kw::Value(kw::dict({{"Base", kw::dict({{"Regular", "Avenir-Bold"}})}})));
  launch();
  pending()["Base"].at("Regular") = "Georgia";
  // A folder where the file goes: no write can replace it.
  std::filesystem::remove(hostPath(kTweakModeFilePath));
  writeFile(std::string(kTweakModeFilePath) + "/in-the-way", "x");
  run("tap 3.0");
  ASSERT_EQ(kw::UIAlertView::visibleAlerts().size(), 1u);
  kw::UIAlertView::resetForTesting();
  EXPECT_EQ(row(run("tap 1.0"), "1.0"), "Regular | Georgia {blue}  >");
  EXPECT_EQ(kw::Value(PersistentDataManager::persistentDataManager()->tweakModeAppliedConfig()),
            kw::Value(kw::dict({{"Base", kw::dict({{"Regular", "Avenir-Bold"}})}})));
  backToTab();

  std::filesystem::remove_all(hostPath(kTweakModeFilePath));
  run("tap 3.0");
  EXPECT_EQ(tweakModeFile(), kw::Value(kw::dict({{"Base", kw::dict({{"Regular", "Georgia"}})}})));
  EXPECT_EQ(row(run("tap 1.0"), "1.0"), "Regular | Georgia {darkgray}  >");
}

TEST_F(ConfigurationScreenTest, TheKeyboardScreenShowsAndResetsItsOneFont) {
  launch();
  std::string extras = run("tap 1.2");
  EXPECT_EQ(rows(extras, "0."), Strings{"0.0  Keyboard  >"});
  std::string keyboard = run("tap 0.0");
  EXPECT_EQ(rows(keyboard, "[<"), Strings{"[< Extras]  Keyboard"});
  EXPECT_EQ(row(keyboard, "0.0"), "Included  (ON)");
  EXPECT_EQ(row(keyboard, "1.0"), "Font | Base {darkgray}  >");

  std::string chooser = run("tap 1.0");
  EXPECT_EQ(rows(chooser, "[<"), Strings{"[< Keyboard]  Font"});
  EXPECT_EQ(row(chooser, "0.0"), "Base");
  std::string back = run("tap 0.0");
  EXPECT_EQ(pending()["Keyboard"], kw::Value(kw::dict({{"Font", ""}})));
  EXPECT_EQ(row(back, "1.0"), "Font | Base {blue}  >");
  EXPECT_EQ(row(back, "0.0"), "Included  (OFF)");
}

TEST_F(ConfigurationScreenTest, ASessionOfEditsWritesEveryKeyAndValueFormAndKeepsTheRest) {
  addUserFonts();
  addSystemFamilies();
  // A file written before, with an entry and keys this session does not touch.
  const kw::Dictionary earlier =
      kw::dict({{"Enabled", false},
                {"SizeDelta", 3},
                {"com.apple.mobilenotes", kw::dict({{"Included", true}, {"Regular", "Georgia"}})},
                {"Comment", "kept as it is"},
                {"Written", kw::Date{1700000000.0}}});
  writeTweakModeFile(kw::Value(earlier));
  launch();

  const std::vector<Strings> session = {
      {"switch", "slider 5"},
      // Base: auto-pair with a system family, then Regular back to the system font.
      {"tap 1.0", "tap 0.0", "tap 2.0", "tap 1.0", "tap 0.0"},
      // Safari: one face of a user font.
      {"tap 1.1", "tap 0.2", "tap 2.2", "tap 1.0", "tap 0.0"},
      // Chat: excluded.
      {"tap 1.1", "tap 0.0", "switch"},
      // The keyboard: a face of another user font.
      {"tap 1.2", "tap 0.0", "tap 1.0", "tap 1.1", "tap 0.0"},
  };
  for (const Strings& screen : session) {
    for (const std::string& command : screen) run(command);
    backToTab();
  }
  run("tap 3.0");

  kw::Dictionary expected = earlier;
  expected["Enabled"] = true;
  expected["SizeDelta"] = 5;
  expected["Base"] = kw::dict({{"Regular", ""},
                               {"Italic", "Avenir-Italic"},
                               {"Bold", "Avenir-Bold"},
                               {"BoldItalic", "Avenir-BoldItalic"},
                               {"Medium", "Avenir-Bold"},
                               {"MediumItalic", "Avenir-BoldItalic"},
                               {"Light", "Avenir-Bold"},
                               {"LightItalic", "Avenir-Italic"},
                               {"Thin", "Avenir-Bold"},
                               {"ThinItalic", "Avenir-Italic"},
                               {"UltraLight", "Avenir-Bold"},
                               {"UltraLightItalic", "Avenir-Italic"}});
  expected["com.apple.mobilesafari"] =
      kw::dict({{"Included", true}, {"Bold", "Comic.font/Bold.otf"}});
  expected["com.example.chat"] = kw::dict({{"Included", false}});
  expected["Keyboard"] = kw::dict({{"Included", true}, {"Font", "Marker.font/Italic.ttf"}});
  EXPECT_EQ(tweakModeFile(), kw::Value(expected));
  EXPECT_TRUE(tweakModeFileIsXmlPlist());
  EXPECT_EQ(terminations_, Strings{"killall -9 SpringBoard"});
}

TEST_F(ConfigurationScreenTest, AFileEditedIntoAWrongShapeIsShownAndOnlyTheUsersChangeIsSaved) {
  addSystemFamilies();
  const kw::Dictionary handEdited =
      kw::dict({{"Enabled", 1},
                {"SizeDelta", "12"},
                {"Base", kw::dict({{"Regular", 42},
                                   {"Italic", kw::Array{"Avenir-Italic"}},
                                   {"Bold", "Avenir-Bold"}})},
                {"com.apple.mobilesafari", "not a dictionary"},
                {"com.example.chat", kw::dict({{"Included", "NO"}, {"Regular", 3.5}})},
                {"Keyboard", kw::Array{"Font"}}});
  writeTweakModeFile(kw::Value(handEdited));
  launch();

  std::string tab = run("draw");
  EXPECT_EQ(row(tab, "0.0"), "Enabled  (ON)");
  EXPECT_EQ(row(tab, "2.0"), "Size delta | 12%  <-------|---> 12");

  std::string base = run("tap 1.0");
  EXPECT_EQ(row(base, "1.0"), "Regular | 42 {darkgray}  >");
  EXPECT_EQ(row(base, "1.1").substr(0, 9), "Italic | ");
  EXPECT_EQ(row(base, "1.2"), "Bold | Avenir-Bold {darkgray}  >");
  backToTab();

  run("tap 1.1");
  std::string safari = run("tap 0.2");  // an entry that is not a dictionary reads as none
  EXPECT_EQ(row(safari, "0.0"), "Included  (ON)");
  EXPECT_EQ(row(safari, "2.0"), "Regular | Base {darkgray}  >");
  run("back");
  std::string chat = run("tap 0.0");
  EXPECT_EQ(row(chat, "0.0"), "Included  (OFF)");
  EXPECT_EQ(row(chat, "2.0"), "Regular | 3.5 {darkgray}  >");
  backToTab();
  run("tap 1.2");
  std::string keyboard = run("tap 0.0");
  EXPECT_EQ(row(keyboard, "0.0"), "Included  (ON)");
  EXPECT_EQ(row(keyboard, "1.0"), "Font | Base {darkgray}  >");
  backToTab();
  // Looking changed nothing.
  EXPECT_EQ(pending(), handEdited);

  // One change: Base's Bold becomes another face of the family.
  run("tap 1.0");
  run("tap 1.2");
  run("tap 2.0");
  run("tap 0.3");  // Avenir-Italic
  backToTab();
  run("tap 3.0");
  kw::Dictionary expected = handEdited;
  expected["Base"].at("Bold") = "Avenir-Italic";
  EXPECT_EQ(tweakModeFile(), kw::Value(expected));
  EXPECT_TRUE(tweakModeFileIsXmlPlist());
}

TEST_F(ConfigurationScreenTest, WritingToAnEntryOfTheWrongShapeReplacesOnlyThatEntry) {
  const kw::Dictionary handEdited = kw::dict({{"Enabled", true},
                                              {"com.apple.mobilesafari", 7},
                                              {"com.example.chat", kw::dict({{"Regular", 3.5}})}});
  writeTweakModeFile(kw::Value(handEdited));
  launch();
  run("tap 1.1");
  run("tap 0.2");  // Safari
  run("switch");
  backToTab();
  run("tap 3.0");
  kw::Dictionary expected = handEdited;
  expected["com.apple.mobilesafari"] = kw::dict({{"Included", false}});
  EXPECT_EQ(tweakModeFile(), kw::Value(expected));
}

}  // namespace
