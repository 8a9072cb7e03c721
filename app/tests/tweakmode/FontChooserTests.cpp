// The font chooser: the lists it offers, the style mapping of auto-pair mode, and the values
// that choosing a face or resetting a style writes into the pending configuration.
#include <gtest/gtest.h>

#include "app/tests/tweakmode/TweakModeTest.h"
#include "app/tweakmode/FontStylesViewController.h"
#include "app/tweakmode/FontViewController.h"
#include "app/web/FontPreviewWebViewController.h"
#include "platform/uikit/UIAlertView.h"

namespace {

using Strings = std::vector<std::string>;

const Strings kStyleKeys = {"Regular", "Italic",       "Bold",       "BoldItalic",
                            "Medium",  "MediumItalic", "Light",      "LightItalic",
                            "Thin",    "ThinItalic",   "UltraLight", "UltraLightItalic"};

// The twelve style values of an entry, in the order of the style keys ("-" when missing).
Strings styleValues(const kw::Value& entry) {
  Strings values;
  for (const std::string& key : kStyleKeys) values.push_back(entry[key].stringValue("-"));
  return values;
}

class FontChooserTest : public TweakModeTest {
 protected:
  void SetUp() override {
    TweakModeTest::SetUp();
    installTweak();
    addSystemFamilies();
  }

  void backToTab() {
    while (navigation()->viewControllers().size() > 1) run("back");
  }
};

TEST_F(FontChooserTest, StyleMappingPairsFacesByWeightAndSlant) {
  addUserFonts();
  launch();
  struct Case {
    const char* name;
    uint64_t type;
    Strings expected;
  };
  const std::string c = "Comic.font/";
  const Case cases[] = {
      // The bare family name matches no rule; upright holds only -Bold; MediumItalic is as
      // far from -Italic as from -BoldItalic and takes the heavier.
      {"Avenir",
       fontengine::kFontTypeTweakModeSystem,
       {"Avenir-Bold", "Avenir-Italic", "Avenir-Bold", "Avenir-BoldItalic", "Avenir-Bold",
        "Avenir-BoldItalic", "Avenir-Bold", "Avenir-Italic", "Avenir-Bold", "Avenir-Italic",
        "Avenir-Bold", "Avenir-Italic"}},
      // No italic face: the italic styles take the upright ones; Medium takes the heavier.
      {"Comic",
       fontengine::kFontTypeTweakModeUser,
       {"Regular.ttf", "Regular.ttf", "Bold.otf", "Bold.otf", "Bold.otf", "Bold.otf", "Regular.ttf",
        "Regular.ttf", "Regular.ttf", "Regular.ttf", "Regular.ttf", "Regular.ttf"}},
      // Matching ignores case, and UltraLight.ttf is not taken for Light.
      {"Marker",
       fontengine::kFontTypeTweakModeUser,
       {"Regular.ttf", "Italic.ttf", "Regular.ttf", "bolditalic.ttf", "Regular.ttf",
        "bolditalic.ttf", "Regular.ttf", "Italic.ttf", "UltraLight.ttf", "Italic.ttf",
        "UltraLight.ttf", "Italic.ttf"}},
      // Nothing matches: every style takes the first face.
      {"Georgia", fontengine::kFontTypeTweakModeSystem, Strings(12, "Georgia")},
      // No face at all.
      {"Zeta", fontengine::kFontTypeTweakModeUser, {}},
      {"Missing", fontengine::kFontTypeTweakModeSystem, {}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(FontViewController::getFontStylesNamesForFont(Font(test.name, test.type)),
              test.expected)
        << test.name;
  }
}

TEST(FontViewControllerPick, TakesTheFaceOfTheWeightOrTheNearestNeighbour) {
  struct Case {
    std::map<int, std::string> table;
    int weight;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{}, 40, std::nullopt},
      {{{10, "a"}}, 60, "a"},             // one face serves every weight
      {{{10, "a"}, {40, "b"}}, 40, "b"},  // the weight itself
      {{{10, "a"}, {40, "b"}}, 20, "a"},  // 10 away against 20
      {{{20, "a"}, {40, "b"}}, 30, "a"},  // equal distance below 40: the lighter
      {{{20, "a"}, {60, "b"}}, 40, "b"},  // equal distance from 40 up: the heavier
      {{{0, "a"}, {70, "b"}}, 60, "b"},   // 70 is the first weight tried above 60
      {{{0, "a"}, {80, "b"}}, 10, "a"},   // 80 lies beyond the heavier search
      {{{15, "a"}, {35, "b"}}, 5, "a"},   // below 10 only heavier faces are looked for
      {{{10, "a"}, {30, "b"}}, 70, "b"},  // above 60 only lighter faces are looked for
      {{{20, "a"}, {25, "b"}}, 40, "a"},  // only steps of 10 count
      {{{25, "a"}, {35, "b"}}, 40, std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(FontViewController::getFontInPerWeight(test.table, test.weight), test.expected)
        << "weight " << test.weight;
  }
}

TEST_F(FontChooserTest, ListsUserFontsAndSystemFamiliesWithTheAccessoryOfEachMode) {
  addUserFonts();
  launch();
  run("tap 1.0");
  std::string styleMode = run("tap 1.0");  // Regular
  EXPECT_EQ(rows(styleMode, "[<"), Strings{"[< Base]  Regular"});
  EXPECT_EQ(row(styleMode, "0.0"), "Default");
  EXPECT_NE(styleMode.find("-- Custom fonts --"), std::string::npos);
  EXPECT_NE(styleMode.find("-- iOS fonts --"), std::string::npos);
  EXPECT_EQ(rows(styleMode, "1."), (Strings{"1.0  Comic  >", "1.1  Marker  >", "1.2  Zeta  >"}));
  // "Zapf Dingbats" is never offered.
  EXPECT_EQ(rows(styleMode, "2."), (Strings{"2.0  Avenir  >", "2.1  Georgia  >"}));

  run("back");
  std::string autoPair = run("tap 0.0");
  EXPECT_EQ(rows(autoPair, "[<"), Strings{"[< Base]  Auto pair"});
  EXPECT_EQ(rows(autoPair, "1."),
            (Strings{"1.0  Comic  (i) >", "1.1  Marker  (i) >", "1.2  Zeta  (i) >"}));
  EXPECT_EQ(rows(autoPair, "2."), (Strings{"2.0  Avenir", "2.1  Georgia"}));
}

TEST_F(FontChooserTest, WithoutUserFontsTheInstallRowOpensThePackageManager) {
  addApplications();
  launch();
  run("tap 1.1");
  run("tap 0.0");                        // Chat
  std::string chooser = run("tap 1.0");  // Auto pair
  EXPECT_EQ(row(chooser, "0.0"), "Base");
  EXPECT_EQ(rows(chooser, "1."), Strings{"1.0  No fonts yet: install one  >"});
  run("tap 1.0");
  EXPECT_EQ(openedURLs_, Strings{"cydia://"});
  EXPECT_TRUE(pending().find("com.example.chat") == pending().end());
}

TEST_F(FontChooserTest, FaceListsShowFilesOfUserFontsAndPostScriptNamesOfFamilies) {
  addUserFonts();
  launch();
  run("tap 1.0");
  run("tap 1.0");                          // Regular
  std::string userFaces = run("tap 1.0");  // Comic
  // Only ".ttf" and ".otf" files, sorted; each previews from its detail button.
  EXPECT_EQ(rows(userFaces, "0."), (Strings{"0.0  Bold.otf  (i) >", "0.1  Regular.ttf  (i) >"}));

  run("detail 0.1");
  auto preview = std::dynamic_pointer_cast<FontPreviewWebViewController>(topScreen());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->fontName(), "Comic.font/Regular.ttf");
  EXPECT_EQ(preview->fontType(), static_cast<int64_t>(fontengine::kFontTypeTweakModeUser));

  run("back");
  run("back");
  std::string systemFaces = run("tap 2.0");  // Avenir
  EXPECT_EQ(rows(systemFaces, "0."), (Strings{"0.0  Avenir", "0.1  Avenir-Bold",
                                              "0.2  Avenir-BoldItalic", "0.3  Avenir-Italic"}));
}

// The Tweak Mode file holds text only: a face whose file name holds a control character or
// is no UTF-8 could be chosen but never saved, so every apply after it would fail.
TEST_F(FontChooserTest, FacesWhoseNamesTheFileCannotHoldAreNotOffered) {
  copyDejaVu("DejaVuSans.ttf", "/Library/Kernwell/Comic.font/Regular.ttf");
  copyDejaVu("DejaVuSans-Bold.ttf", "/Library/Kernwell/Comic.font/Bold\x01.ttf");
  copyDejaVu("DejaVuSans-Oblique.ttf", "/Library/Kernwell/Comic.font/Caf\xE9-Italic.ttf");
  launch();
  run("tap 1.0");
  run("tap 1.0");                      // Regular
  std::string faces = run("tap 1.0");  // Comic
  EXPECT_EQ(rows(faces, "0."), (Strings{"0.0  Regular.ttf  (i) >"}));
  backToTab();

  run("tap 1.0");
  run("tap 0.0");  // Auto pair
  run("tap 1.0");  // Comic
  EXPECT_EQ(styleValues(pending()["Base"]), Strings(12, "Comic.font/Regular.ttf"));
  backToTab();
  run("tap 3.0");
  EXPECT_TRUE(kw::UIAlertView::visibleAlerts().empty());
  EXPECT_EQ(tweakModeFile()["Base"]["Bold"], kw::Value("Comic.font/Regular.ttf"));
}

TEST_F(FontChooserTest, ChoosingAFaceWritesItsFormAndReturnsToTheConfigurationScreen) {
  addUserFonts();
  addApplications();
  launch();
  struct Choice {
    Strings commands;  // from the Tweak Mode tab to the face
    const char* configKey;
    const char* key;
    const char* value;
    const char* backAt;  // the title drawn once the face is chosen
  };
  const Choice choices[] = {
      {{"tap 1.0", "tap 1.2", "tap 1.0", "tap 0.0"},
       "Base",
       "Bold",
       "Comic.font/Bold.otf",
       "[< Tweak Mode]  Base"},
      {{"tap 1.1", "tap 0.2", "tap 2.11", "tap 2.0", "tap 0.3"},
       "com.apple.mobilesafari",
       "UltraLightItalic",
       "Avenir-Italic",
       "[< Apps]  Safari"},
      {{"tap 1.2", "tap 0.0", "tap 1.0", "tap 1.1", "tap 0.3"},
       "Keyboard",
       "Font",
       "Marker.font/bolditalic.ttf",
       "[< Extras]  Keyboard"},
  };
  for (const Choice& choice : choices) {
    std::string drawn;
    for (const std::string& command : choice.commands) drawn = run(command);
    EXPECT_EQ(rows(drawn, "[<"), Strings{choice.backAt}) << choice.key << "\n" << drawn;
    EXPECT_EQ(pending()[choice.configKey][choice.key], kw::Value(choice.value)) << choice.key;
    // The screen shows the new value at once, in blue as it is not saved yet.
    EXPECT_NE(drawn.find(std::string(" | ") + choice.value + " {blue}"), std::string::npos)
        << drawn;
    while (navigation()->viewControllers().size() > 1) run("back");
  }
  // Choosing a font for an application or the keyboard means using it; Base is always used.
  EXPECT_EQ(pending()["com.apple.mobilesafari"]["Included"], kw::Value(true));
  EXPECT_EQ(pending()["Keyboard"]["Included"], kw::Value(true));
  EXPECT_TRUE(pending()["Base"]["Included"].isNull());
}

TEST_F(FontChooserTest, AutoPairFillsTheTwelveStylesAndMarksANewApplicationEntryIncluded) {
  addUserFonts();
  addApplications();
  launch();
  run("tap 1.1");
  run("tap 0.0");                     // Chat
  run("tap 1.0");                     // Auto pair
  std::string back = run("tap 1.1");  // Marker
  EXPECT_EQ(rows(back, "[<"), Strings{"[< Apps]  Chat"});
  const kw::Value& entry = pending()["com.example.chat"];
  EXPECT_EQ(entry["Included"], kw::Value(true));
  EXPECT_EQ(styleValues(entry), (Strings{"Marker.font/Regular.ttf", "Marker.font/Italic.ttf",
                                         "Marker.font/Regular.ttf", "Marker.font/bolditalic.ttf",
                                         "Marker.font/Regular.ttf", "Marker.font/bolditalic.ttf",
                                         "Marker.font/Regular.ttf", "Marker.font/Italic.ttf",
                                         "Marker.font/UltraLight.ttf", "Marker.font/Italic.ttf",
                                         "Marker.font/UltraLight.ttf", "Marker.font/Italic.ttf"}));
  EXPECT_EQ(row(back, "2.3"), "Bold Italic | Marker.font/bolditalic.ttf {blue}  >");

  // A system family writes its PostScript names as they stand.
  run("tap 1.0");
  run("tap 2.0");  // Avenir
  EXPECT_EQ(pending()["com.example.chat"]["Regular"], kw::Value("Avenir-Bold"));
}

TEST_F(FontChooserTest, AutoPairWithAFontWithoutFacesOnlyCreatesTheEntry) {
  addUserFonts();
  addApplications();
  launch();
  run("tap 1.1");
  run("tap 0.1");                      // Notes
  run("tap 1.0");                      // Auto pair
  std::string drawn = run("tap 1.2");  // Zeta
  EXPECT_EQ(rows(drawn, "[<"), Strings{"[< Notes]  Auto pair"});
  EXPECT_EQ(pending()["com.apple.mobilenotes"], kw::Value(kw::dict({{"Included", true}})));
}

TEST_F(FontChooserTest, InAutoPairModeTheFaceListOnlyShowsTheFaces) {
  addUserFonts();
  launch();
  run("tap 1.0");
  run("tap 0.0");                         // Auto pair
  std::string faces = run("detail 1.0");  // Comic's faces
  EXPECT_EQ(rows(faces, "0."), (Strings{"0.0  Bold.otf  (i) >", "0.1  Regular.ttf  (i) >"}));
  std::string after = run("tap 0.0");
  EXPECT_EQ(rows(after, "[<"), rows(faces, "[<"));
  EXPECT_TRUE(std::dynamic_pointer_cast<FontStylesViewController>(topScreen()));
  EXPECT_TRUE(pending().find("Base") == pending().end());
}

TEST_F(FontChooserTest, TheResetRowStoresTheEmptyStringWithoutMarkingTheEntryIncluded) {
  addApplications();
  writeTweakModeFile(kw::Value(kw::dict(
      {{"Enabled", true}, {"Base", kw::dict({{"Regular", "Avenir-Bold"}, {"Bold", "Avenir"}})}})));
  launch();
  // One style of Base.
  run("tap 1.0");
  run("tap 1.0");                     // Regular
  std::string base = run("tap 0.0");  // Default
  EXPECT_EQ(rows(base, "[<"), Strings{"[< Tweak Mode]  Base"});
  EXPECT_EQ(pending()["Base"], kw::Value(kw::dict({{"Regular", ""}, {"Bold", "Avenir"}})));
  EXPECT_EQ(row(base, "1.0"), "Regular | Default {blue}  >");
  run("back");

  // Every style of an application without an entry.
  run("tap 1.1");
  run("tap 0.0");                    // Chat
  run("tap 1.0");                    // Auto pair
  std::string app = run("tap 0.0");  // Base
  EXPECT_EQ(rows(app, "[<"), Strings{"[< Apps]  Chat"});
  kw::Dictionary expected;
  for (const std::string& key : kStyleKeys) expected[key] = "";
  EXPECT_EQ(pending()["com.example.chat"], kw::Value(expected));
  // The entry exists without "Included" now, so its switch shows off.
  EXPECT_EQ(row(app, "0.0"), "Included  (OFF)");
}

}  // namespace
