// The slot table, the font type codes and the rules on stored names.
#include <gtest/gtest.h>

#include "FontEngineTest.h"
#include "fontengine/Font.h"
#include "fontengine/FontModel.h"

using namespace fontengine;

namespace {

// Gathers the file names of a slot in table order, so that a whole list can be compared in one
// EXPECT_EQ, as the Arabic slot case below does.
std::vector<std::string> fileNames(const Slot& slot) {
  std::vector<std::string> names;
  for (const SlotFile& file : slot.files) names.push_back(file.fileName);
  return names;
}

// Checks the twelve slots, 0 to 11, on an "iPhone" at "8.1": each slot's index, type code,
// copy-even-if-missing flag, file count, and first file with its expected family. Only slots 2 and
// 9 are copied even when missing, and slots 0 to 3 all share type 0.
TEST(SlotTable, EverySlotHasItsFamilyTypeAndFiles) {
  struct Case {
    size_t slot;
    uint64_t type;
    bool copyEvenIfMissing;
    size_t fileCount;
    std::string firstFile;
    std::string family;
  };
  const SlotContext phone8{"iPhone", "8.1"};
  for (const Case& c : std::vector<Case>{
           {0, 0, false, 1, "DINAlternate-bold.ttf", "DIN Alternate"},
           {1, 0, false, 4, "Georgia.ttf", "Georgia"},
           {2, 0, true, 2, "Keycaps.ttc", "Keycaps"},
           {3, 0, false, 10, "_H_Helvetica.ttc", "Helvetica"},
           {4, 1, false, 1, "GeezaPro.ttc", "Geeza Pro"},
           {5, 2, false, 4, "STHeiti-Light.ttc", "Heiti"},
           {6, 4, false, 4, "HiraginoKakuGothicW1.ttc", "Hiragino Kaku Gothic"},
           {7, 3, false, 1, "ArialHB.ttc", "Arial Hebrew"},
           {8, 6, false, 1, "Thonburi.ttc", "Thonburi"},
           {9, 7, true, 2, "AppleColorEmoji.ttf", "Apple Color Emoji"},
           {10, 5, false, 1, "KhmerSangamMN.ttf", "Khmer Sangam MN"},
           {11, 9, false, 8, "AppleSDGothic.otf", "Apple SD Gothic Neo"},
       }) {
    // Tags every failure in this pass of the loop with the slot number, since all twelve cases
    // report from one test body.
    SCOPED_TRACE(c.slot);
    Slot slot = slotAt(c.slot, phone8);
    EXPECT_EQ(slot.index, static_cast<int>(c.slot));
    EXPECT_EQ(slot.fontType, c.type);
    EXPECT_EQ(slot.copyEvenIfMissing, c.copyEvenIfMissing);
    // ASSERT rather than EXPECT: with a wrong count the list could be empty, and files[0] below
    // would then read past its end.
    ASSERT_EQ(slot.files.size(), c.fileCount);
    EXPECT_EQ(slot.files[0].fileName, c.firstFile);
    EXPECT_EQ(slot.files[0].expectedFamily, c.family);
  }
}

// The keyboard slot picks its file by model: "iPad" and "iPad mini" both get "KeycapsPad.ttc" and
// an "iPhone" gets "Keycaps.ttc", whose second file expects a family that begins with a dot and
// only warns when it fails.
TEST(SlotTable, DeviceFactsChooseTheKeyboardAndArabicFiles) {
  EXPECT_EQ(slotAt(2, {"iPad", "8.0"}).files[0].fileName, "KeycapsPad.ttc");
  EXPECT_EQ(slotAt(2, {"iPad mini", "8.0"}).files[0].fileName, "KeycapsPad.ttc");
  EXPECT_EQ(slotAt(2, {"iPhone", "8.0"}).files[0].fileName, "Keycaps.ttc");
  EXPECT_EQ(slotAt(2, {"iPhone", "8.0"}).files[1].expectedFamily, ".PhoneKeyCaps");
  EXPECT_EQ(slotAt(2, {"iPhone", "8.0"}).files[1].reporting, FailureReporting::kWarningOnly);

  // The Arabic slot picks its files by system version: "7.1.2" gives three separate files, while
  // "8", "8.0" and every later version give one collection.
  const std::vector<std::string> before8 = {"GeezaPro.ttf", "GeezaProBold.ttf",
                                            "GeezaProLight.ttf"};
  const std::vector<std::string> from8 = {"GeezaPro.ttc"};
  for (auto [version, files] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"7.1.2", before8}, {"8", from8}, {"8.0", from8}, {"10.3", from8}, {"15.4", from8}}) {
    // The version text is streamed into the failure message, because the loop checks five versions
    // in one test.
    EXPECT_EQ(fileNames(slotAt(4, {"iPhone", version})), files) << version;
  }
}

// Only the Helvetica slot carries alternative names, each being its file name without the
// underscore prefix: "_UH_HelveticaNeue.ttc" falls back to "HelveticaNeue.ttc", and files 0 and 1
// share "Helvetica.ttc". Failure reporting is set per file: file 7 reports error text, while file
// 9 only warns.
TEST(SlotTable, HelveticaFilesOfferUnprefixedAlternatives) {
  Slot slot = slotAt(3, {"iPhone", "8.1"});
  ASSERT_EQ(slot.files.size(), 10u);
  EXPECT_EQ(slot.files[0].alternativeName, "Helvetica.ttc");
  EXPECT_EQ(slot.files[1].alternativeName, "Helvetica.ttc");
  EXPECT_EQ(slot.files[3].fileName, "_UH_HelveticaNeue.ttc");
  EXPECT_EQ(slot.files[3].alternativeName, "HelveticaNeue.ttc");
  EXPECT_EQ(slot.files[1].expectedFamily, "Helvetica");
  EXPECT_EQ(slot.files[2].expectedFamily, "Helvetica Neue");
  EXPECT_EQ(slot.files[7].reporting, FailureReporting::kErrorText);
  EXPECT_EQ(slot.files[8].fileName, "_H_HelveticaNeueExtras.ttc");
  EXPECT_EQ(slot.files[9].reporting, FailureReporting::kWarningOnly);
  // Each file of the other slots listed here must have an empty alternative name.
  for (size_t other : {0, 1, 2, 4, 5, 9, 11}) {
    for (const SlotFile& file : slotAt(other, {"iPhone", "8.1"}).files) {
      EXPECT_EQ(file.alternativeName, "") << file.fileName;
    }
  }
}

// The cases expect -1, 0 or 1, with dot-separated parts compared as numbers: "8.10" is above "8.9"
// since 10 > 9, "08" equals "8", and "9" is below "10". A trailing ".0" makes "8.0" greater than
// "8"; the empty string falls below "8", and "beta" sorts above it.
TEST(Versions, CompareNumericallyAsThePlatformDoes) {
  struct Case {
    std::string a, b;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"8", "8", 0},
                                         {"8.0", "8", 1},
                                         {"7.1.2", "8", -1},
                                         {"10.3", "8", 1},
                                         {"9", "10", -1},
                                         {"08", "8", 0},
                                         {"8.10", "8.9", 1},
                                         {"", "8", -1},
                                         {"beta", "8", 1}}) {
    EXPECT_EQ(compareNumeric(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
  // "8" itself counts as from 8 on, as does any later version such as "12.4"; "7.1" does not.
  EXPECT_TRUE(isSystemVersionFrom8On("8"));
  EXPECT_TRUE(isSystemVersionFrom8On("12.4"));
  EXPECT_FALSE(isSystemVersionFrom8On("7.1"));
}

// A stored name must be a single path component of well-formed, printable text. Spaces, dots (even
// "..." alone) and accented letters pass. Empty, "." and "..", any slash, NUL, tab, DEL, a stray
// 0xFF byte and a UTF-8 lead byte with nothing after it are all refused.
TEST(StoredNames, OnlySinglePathComponentsAreSafe) {
  for (std::string_view name : {"Kernwell Backup", "Roboto", "a.b", "...", "Ünïcode"}) {
    EXPECT_TRUE(isSafeStoredName(name)) << name;
  }
  // Each view is built with an explicit type, so that "a\0b" keeps its embedded NUL through the
  // length 3; a plain literal would stop at the NUL.
  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("../x"), std::string_view("a/b"), std::string_view("/"),
        std::string_view("a\0b", 3), std::string_view("tab\there"), std::string_view("del\x7f"),
        std::string_view("Hei\xff"), std::string_view("cut\xc3")}) {
    EXPECT_FALSE(isSafeStoredName(name)) << name;
  }
  // A configuration is sound only when every entry is an acceptable name. A fresh one passes,
  // while "../../System" in slot 4 fails it. Eleven entries also fail even though every one is a
  // good name, so the length must match the twelve slots.
  std::vector<std::string> config = freshConfiguration();
  EXPECT_TRUE(isSoundConfiguration(config));
  config[4] = "../../System";
  EXPECT_FALSE(isSoundConfiguration(config));
  EXPECT_FALSE(isSoundConfiguration(std::vector<std::string>(11, "Kernwell Backup")));
}

using FontTest = FontEngineTest;

TEST_F(FontTest, TypeCodesNameFoldersSuffixesAndMainFiles) {
  struct Case {
    uint64_t type;
    std::string folder;
    std::string suffix;
    std::string mainFile;  // inside the font's folder; "" for the folder path itself
  };
  const std::string base = "/private/var/mobile/Library/VoZorez2";
  for (const Case& c : std::vector<Case>{
           {0, base, "", "Helvetica.ttc"},
           {1, base + "/Arabic", " (Arabic)", "GeezaPro.ttf"},
           {2, base + "/CK", " (Chinese)", "STHeiti-Light.ttc"},
           {3, base + "/Hebrew", " (Hebrew)", "ArialHB.ttc"},
           {4, base + "/Japanese", " (Japanese)", "HiraginoKakuGothicW1.ttc"},
           {5, base + "/Khmer", " (Khmer)", "KhmerSangamMN.ttf"},
           {6, base + "/Thai", " (Thai)", "Thonburi.ttc"},
           {7, base + "/Emoji", " (Emoji)", "AppleColorEmoji.ttf"},
           {9, base + "/Korean", " (Korean)", "AppleSDGothic.otf"},
       }) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Font::getPathFromType(c.type), c.folder);
    // No font folder exists here, so the main file is the default that mainFileFullpath falls back
    // on when no candidate is present (see MainFileIsTheFirstCandidatePresent).
    Font font("Roboto", c.type);
    EXPECT_EQ(font.fullname(), "Roboto.font");
    EXPECT_EQ(font.displayName(), "Roboto" + c.suffix);
    EXPECT_EQ(font.mainFileFullpath(), c.folder + "/Roboto.font/" + c.mainFile);
  }
  for (uint64_t type : {10, 11, 12, 1000}) {
    EXPECT_EQ(Font::getPathFromType(type), "");
    EXPECT_EQ(Font("X", type).displayName(), "X");
  }
}

// An unported font is named by its own file: no ".font" is added, the display name is the file
// name, and the file sits straight in the "Unported" folder.
TEST_F(FontTest, UnportedFontIsTheFileItself) {
  Font font("Comic.ttf", kFontTypeUnported);
  EXPECT_EQ(font.fullname(), "Comic.ttf");
  EXPECT_EQ(font.displayName(), "Comic.ttf");
  EXPECT_EQ(font.mainFileFullpath(), "/private/var/mobile/Library/VoZorez2/Unported/Comic.ttf");
}

// mainFileFullpath returns the first candidate file present and otherwise a default. "Both" holds
// Georgia.ttf and Keycaps.ttc and gets Keycaps.ttc, so Keycaps.ttc is tried first. "Empty" has
// nothing and gets Helvetica.ttc. For type 7 either emoji name is found when it is the only one
// present.
TEST_F(FontTest, MainFileIsTheFirstCandidatePresent) {
  const std::string root = "/private/var/mobile/Library/VoZorez2/";
  writeFile(root + "OnlyGeorgia.font/Georgia.ttf", "x");
  writeFile(root + "Both.font/Georgia.ttf", "x");
  writeFile(root + "Both.font/Keycaps.ttc", "x");
  makeFolder(root + "Empty.font");
  writeFile(root + "Emoji/Retina.font/AppleColorEmoji@2x.ttf", "x");
  writeFile(root + "Emoji/Plain.font/AppleColorEmoji.ttf", "x");

  EXPECT_EQ(Font("OnlyGeorgia", 0).mainFileFullpath(), root + "OnlyGeorgia.font/Georgia.ttf");
  EXPECT_EQ(Font("Both", 0).mainFileFullpath(), root + "Both.font/Keycaps.ttc");
  EXPECT_EQ(Font("Empty", 0).mainFileFullpath(), root + "Empty.font/Helvetica.ttc");
  EXPECT_EQ(Font("Retina", 7).mainFileFullpath(),
            root + "Emoji/Retina.font/AppleColorEmoji@2x.ttf");
  EXPECT_EQ(Font("Plain", 7).mainFileFullpath(), root + "Emoji/Plain.font/AppleColorEmoji.ttf");

  // kKernwellBackup displays as "Kernwell Backup" and keeps its space in the folder name; that
  // folder was never written, so the default Helvetica.ttc is returned.
  Font backup(std::string(kKernwellBackup), 0);
  EXPECT_EQ(backup.displayName(), "Kernwell Backup");
  EXPECT_EQ(backup.mainFileFullpath(), root + "Kernwell Backup.font/Helvetica.ttc");
}

}  // namespace
