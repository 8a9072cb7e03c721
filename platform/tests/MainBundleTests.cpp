/*
 * Checks MainBundle against a bundle folder written fresh for each test: the Info.plist dictionary
 * and identifier, localized strings with their language and table fallbacks, and resource paths by
 * name, type and folder. The fixture writes every file first and only then points MainBundle at
 * the folder. Tests choose languages by installing a DeviceProfile before each lookup. TearDown
 * clears both the path and the profile, so a later test starts with no bundle and no preferred
 * languages.
 */
#include "platform/device/MainBundle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/DeviceRootTest.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// A bundle of its own in a temporary folder: Info.plist, two localisations, an extra table
// and a few resources.
class MainBundleTest : public testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The bundle sits beside the device root, not inside it: a root of /tmp/r gives /tmp/r-bundle,
    // so TearDown has to remove it itself.
    bundle_ = root().string() + "-bundle";
    Result<Data> info = writePropertyList(Value(dict({{"CFBundleIdentifier", "com.test.bundle"},
                                                      {"CFBundleShortVersionString", "2.1"},
                                                      {"Veruvi", Value(dict({{"APIKey", "k"}}))}})),
                                          PropertyListFormat::Xml);
    ASSERT_TRUE(info.ok());
    put("Info.plist", std::string(info.value().begin(), info.value().end()));
    put("en.lproj/Localizable.strings",
        "/* texts */\n\"TXT_APPLY\" = \"Apply\";\n\"TXT_ONLY_EN\" = \"English only\";\n");
    put("fr.lproj/Localizable.strings", "\"TXT_APPLY\" = \"Appliquer\";\n");
    // An extra table beside Localizable, reached only when a lookup names the table.
    put("en.lproj/Durodezazar.strings", "\"DurodezazarCrashTitle\" = \"Crashed\";\n");
    put("Respring.html", "<html/>");
    // Exists only inside en.lproj, so finding it depends on the preferred language's folder.
    put("en.lproj/Help.html", "<p>en</p>");
    put("web/preview.css", "body{}");
    MainBundle::setBundlePath(bundle_);
  }
  void TearDown() override {
    MainBundle::setBundlePath({});
    DeviceProfile::setCurrent(std::nullopt);
    fs::remove_all(bundle_);
    DeviceRootTest::TearDown();
  }
  void put(const std::string& relative, const std::string& contents) {
    // Creates any missing folders, such as en.lproj, before the file is written.
    fs::create_directories((bundle_ / relative).parent_path());
    std::ofstream(bundle_ / relative, std::ios::binary) << contents;
  }
  void preferLanguages(std::vector<std::string> languages) {
    DeviceProfile profile;
    profile.preferredLanguages = std::move(languages);
    DeviceProfile::setCurrent(profile);
  }

  fs::path bundle_;
};

TEST_F(MainBundleTest, InfoDictionaryAndIdentifier) {
  EXPECT_EQ(MainBundle::bundleIdentifier(), "com.test.bundle");
  EXPECT_EQ(MainBundle::objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.1"));
  EXPECT_EQ(MainBundle::objectForInfoDictionaryKey("Veruvi")["APIKey"], Value("k"));
  EXPECT_TRUE(MainBundle::objectForInfoDictionaryKey("NSExtension").isNull());
  // Three top-level keys: the nested dictionary counts as one entry.
  EXPECT_EQ(MainBundle::infoDictionary().size(), 3u);
}

TEST_F(MainBundleTest, MissingOrDamagedInfoPlistReadsEmpty) {
  // An empty file, a cut-off XML document and plain text must each read as an empty dictionary and
  // an empty identifier, not as an error.
  for (const char* contents : {"", "<plist><dict><key>x", "not a plist at all"}) {
    SCOPED_TRACE(contents);
    put("Info.plist", contents);
    MainBundle::setBundlePath(bundle_);
    EXPECT_TRUE(MainBundle::infoDictionary().empty());
    EXPECT_EQ(MainBundle::bundleIdentifier(), "");
  }
  fs::remove(bundle_ / "Info.plist");
  MainBundle::setBundlePath(bundle_);
  EXPECT_TRUE(MainBundle::infoDictionary().empty());
}

TEST_F(MainBundleTest, LocalizedStringsWithFallbacks) {
  struct Case {
    std::vector<std::string> languages;
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  };
  // With de then fr, no de.lproj exists, so fr answers "Appliquer". fr lacks TXT_ONLY_EN, so the
  // en text answers. A missing key gives the passed value, or the key itself when that value is
  // empty. A named table's own text wins over the passed value. A table name that climbs out with
  // ".." finds nothing, while a language given as a path still ends at "Apply".
  const Case cases[] = {
      {{"en"}, "TXT_APPLY", "", "", "Apply"},
      {{"fr"}, "TXT_APPLY", "", "", "Appliquer"},
      {{"fr"}, "TXT_ONLY_EN", "", "", "English only"},
      {{"de", "fr"}, "TXT_APPLY", "", "", "Appliquer"},
      {{"en"}, "TXT_MISSING", "Fallback", "", "Fallback"},
      {{"en"}, "TXT_MISSING", "", "", "TXT_MISSING"},
      {{"en"}, "DurodezazarCrashTitle", "server text", "Durodezazar", "Crashed"},
      {{"en"}, "DurodezazarOther", "server text", "Durodezazar", "server text"},
      {{"en"}, "TXT_APPLY", "", "NoSuchTable", "TXT_APPLY"},
      {{"en"}, "TXT_APPLY", "", "../en.lproj/Localizable", "TXT_APPLY"},
      {{"../en.lproj"}, "TXT_APPLY", "", "", "Apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + c.table + " for " + c.languages.front());
    preferLanguages(c.languages);
    EXPECT_EQ(MainBundle::localizedString(c.key, c.value, c.table), c.expected);
  }
  preferLanguages({"en"});
  // localized with only a key answers as localizedString does with an empty table.
  EXPECT_EQ(localized("TXT_APPLY"), "Apply");
}

TEST_F(MainBundleTest, ResourcePathsByNameAndType) {
  preferLanguages({"en"});
  EXPECT_EQ(MainBundle::pathForResource("Respring", "html"), bundle_ / "Respring.html");
  // A name that already carries its extension, given with an empty type, finds the same file.
  EXPECT_EQ(MainBundle::pathForResource("Respring.html", ""), bundle_ / "Respring.html");
  EXPECT_EQ(MainBundle::pathForResource("Help", "html"), bundle_ / "en.lproj" / "Help.html");
  EXPECT_EQ(MainBundle::pathForResource("preview", "css", "web"), bundle_ / "web" / "preview.css");
  // Each of these must be missing: an absent file, preview.css outside its web folder (only the
  // named folder is searched), names or folders with ".." that would leave the bundle, and an
  // empty name.
  for (auto [name, type, directory] :
       {std::tuple{"Missing", "png", ""}, std::tuple{"preview", "css", ""},
        std::tuple{"../Info", "plist", ""}, std::tuple{"Info", "plist", "../.."},
        std::tuple{"", "", ""}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MainBundle::pathForResource(name, type, directory), std::nullopt);
  }
}

// A plain test with no fixture: the path is cleared here, so every lookup answers its empty form
// and localizedString hands the key back.
TEST(UnnamedMainBundle, IsEmpty) {
  MainBundle::setBundlePath({});
  EXPECT_EQ(MainBundle::bundlePath(), fs::path());
  EXPECT_TRUE(MainBundle::infoDictionary().empty());
  EXPECT_EQ(MainBundle::localizedString("TXT_OK"), "TXT_OK");
  EXPECT_EQ(MainBundle::pathForResource("Localizable", "strings"), std::nullopt);
}

}  // namespace
}  // namespace kw
