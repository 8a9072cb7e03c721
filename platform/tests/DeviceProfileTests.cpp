/*
 * Checks the device profile: its built-in defaults, key-by-key overrides from a dictionary that
 * drop values of the wrong type, and the run profile, which reads the property list under the
 * device root first and then the KERNWELL_DEVICE_ environment variables.
 * DeviceProfile::setCurrent() pins a profile for current() to return, and setCurrent(std::nullopt)
 * makes current() build one again from the file and environment. The free locale helpers derive a
 * language code, a region code and the two user-agent strings from profile facts.
 */
#include "platform/device/DeviceProfile.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/PropertyListFile.h"
#include "platform/testing/DeviceRootTest.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

class DeviceProfileTest : public testing::DeviceRootTest {
 protected:
  // Every key the default profile writes has an environment variable of the same name, so
  // unsetting each one keeps variables left by the shell or another test from overriding. Clearing
  // the current profile then makes the next current() read this test's root.
  void SetUp() override {
    DeviceRootTest::SetUp();
    for (const auto& [key, value] : DeviceProfile().toDictionary()) {
      unsetenv(("KERNWELL_DEVICE_" + key).c_str());
    }
    DeviceProfile::setCurrent(std::nullopt);
  }
  // The property list needs /.kernwell to exist before it can be written. A failed ASSERT here
  // returns from this helper only, not from the calling test.
  void writeOverrides(const Dictionary& overrides) {
    ASSERT_TRUE(FileManager::createDirectory("/.kernwell").ok());
    ASSERT_TRUE(writePropertyListFile(DeviceProfile::kOverridePath, Value(overrides)).ok());
  }
};

TEST_F(DeviceProfileTest, DefaultsDescribeACurrentPhone) {
  DeviceProfile profile = DeviceProfile::current();
  EXPECT_EQ(profile.model, "iPhone");
  EXPECT_EQ(profile.machine, "iPhone14,5");
  EXPECT_EQ(profile.systemName, "iOS");
  EXPECT_EQ(profile.systemVersion, "15.4");
  EXPECT_EQ(profile.systemMajorVersion(), 15);
  EXPECT_EQ(profile.userInterfaceIdiom(), UserInterfaceIdiom::Phone);
  EXPECT_GT(profile.screenWidth, 0);
  EXPECT_GT(profile.screenHeight, profile.screenWidth);
  EXPECT_GE(profile.screenScale, 1);
  EXPECT_GT(profile.statusBarHeight, 0);
  EXPECT_EQ(profile.sysctlString("hw.machine"), "iPhone14,5");
  EXPECT_EQ(profile.sysctlString("hw.model"), profile.hardwareModel);
  EXPECT_EQ(profile.sysctlString("kern.osversion"), profile.systemBuild);
  EXPECT_EQ(profile.sysctlString("hw.ncpu"), std::nullopt);
  EXPECT_EQ(profile.preferredLanguages, std::vector<std::string>{"en"});
}

TEST_F(DeviceProfileTest, OverridesApplyKeyByKeyAndIgnoreWrongTypes) {
  struct Case {
    Dictionary overrides;
    std::string systemVersion;
    double screenScale;
    std::vector<std::string> languages;
    UserInterfaceIdiom idiom;
  };
  // Worked cases: the string "2.0" is parsed to 2; "two" is dropped, and the integer 9 for
  // SystemVersion is dropped, so 3 and "15.4" stay. "fr,de" splits at the comma. An array keeps
  // only its string elements, so ["ja", 1] gives {"ja"}. Model "iPad" alone turns the idiom to
  // Pad.
  const Case cases[] = {
      {dict({{"SystemVersion", "8.4"}}), "8.4", 3, {"en"}, UserInterfaceIdiom::Phone},
      {dict({{"Model", "iPad"}, {"ScreenScale", 2}}), "15.4", 2, {"en"}, UserInterfaceIdiom::Pad},
      {dict({{"ScreenScale", "2.0"}}), "15.4", 2, {"en"}, UserInterfaceIdiom::Phone},
      {dict({{"ScreenScale", "two"}, {"SystemVersion", 9}}),
       "15.4",
       3,
       {"en"},
       UserInterfaceIdiom::Phone},
      {dict({{"PreferredLanguages", "fr,de"}}), "15.4", 3, {"fr", "de"}, UserInterfaceIdiom::Phone},
      // Screen facts that are not finite numbers are ignored: layout divides and rounds them.
      {dict({{"ScreenScale", "nan"}}), "15.4", 3, {"en"}, UserInterfaceIdiom::Phone},
      {dict({{"ScreenScale", "1e999"}}), "15.4", 3, {"en"}, UserInterfaceIdiom::Phone},
      {dict({{"ScreenScale", std::numeric_limits<double>::infinity()}}),
       "15.4",
       3,
       {"en"},
       UserInterfaceIdiom::Phone},
      {dict({{"PreferredLanguages", Value(Array{Value("ja"), Value(1)})}}),
       "15.4",
       3,
       {"ja"},
       UserInterfaceIdiom::Phone},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh default profile, so overrides never pile up, and Machine keeps
    // its default because no case sets it.
    DeviceProfile profile = DeviceProfile().applying(c.overrides);
    EXPECT_EQ(profile.systemVersion, c.systemVersion);
    EXPECT_DOUBLE_EQ(profile.screenScale, c.screenScale);
    EXPECT_EQ(profile.preferredLanguages, c.languages);
    EXPECT_EQ(profile.userInterfaceIdiom(), c.idiom);
    EXPECT_EQ(profile.machine, "iPhone14,5");
  }
  // The major version is the leading number, or 0 when there is none that fits.
  const std::pair<const char*, int> versions[] = {
      {"15.4", 15}, {"8", 8}, {"beta", 0}, {"", 0}, {"99999999999999999999.1", 0}};
  for (const auto& [version, major] : versions) {
    SCOPED_TRACE(version);
    EXPECT_EQ(DeviceProfile().applying(dict({{"SystemVersion", version}})).systemMajorVersion(),
              major);
  }
  // The radio, the audio outputs and the payments switch.
  const std::pair<Dictionary, bool> payments[] = {
      {dict({{"CanMakePayments", false}}), false},  {dict({{"CanMakePayments", 0}}), false},
      {dict({{"CanMakePayments", "NO"}}), false},   {dict({{"CanMakePayments", "true"}}), true},
      {dict({{"CanMakePayments", "maybe"}}), true}, {dict({}), true},
  };
  // false, 0 and "NO" switch payments off, while "true", "maybe" and an empty dictionary all leave
  // them on.
  for (const auto& [overrides, on] : payments) {
    EXPECT_EQ(DeviceProfile().applying(overrides).canMakePayments, on);
  }
  // An empty AudioOutputs string is kept as given, not treated as missing, unlike the default
  // "Speaker".
  DeviceProfile radio = DeviceProfile().applying(
      dict({{"RadioAccessTechnology", "CTRadioAccessTechnologyLTE"}, {"AudioOutputs", ""}}));
  EXPECT_EQ(radio.radioAccessTechnology, "CTRadioAccessTechnologyLTE");
  EXPECT_EQ(radio.audioOutputs, "");
  EXPECT_EQ(DeviceProfile().radioAccessTechnology, "");
  EXPECT_EQ(DeviceProfile().audioOutputs, "Speaker");
  // A profile survives the trip through its dictionary.
  DeviceProfile changed = DeviceProfile().applying(dict({{"Machine", "iPhone7,1"}}));
  // Applying a profile's own dictionary onto the defaults gives the same dictionary back, so every
  // field is written under a key that applying() reads.
  EXPECT_EQ(DeviceProfile().applying(changed.toDictionary()).toDictionary(),
            changed.toDictionary());
}

TEST_F(DeviceProfileTest, RunProfileFromRootFileThenEnvironment) {
  // The file sets three keys and the environment resets one of them. The environment wins for
  // SystemVersion, the file supplies Machine and ScreenWidth, and ScreenHeight keeps its default
  // of 844.
  writeOverrides(dict({{"SystemVersion", "8.4"}, {"Machine", "iPhone7,1"}, {"ScreenWidth", 320}}));
  setenv("KERNWELL_DEVICE_SystemVersion", "7.1.2", 1);
  DeviceProfile profile = DeviceProfile::current();
  EXPECT_EQ(profile.systemVersion, "7.1.2");
  EXPECT_EQ(profile.systemMajorVersion(), 7);
  EXPECT_EQ(profile.machine, "iPhone7,1");
  EXPECT_DOUBLE_EQ(profile.screenWidth, 320);
  EXPECT_DOUBLE_EQ(profile.screenHeight, 844);
}

TEST_F(DeviceProfileTest, DamagedFileGivesDefaults) {
  // A property list cut off mid-dictionary, and one whose top value is an array, both give the
  // defaults.
  writeFile(DeviceProfile::kOverridePath, "<plist><dict><key>SystemVersion</key>");
  EXPECT_EQ(DeviceProfile::current().systemVersion, "15.4");
  writeFile(DeviceProfile::kOverridePath, "<plist><array/></plist>");
  // Without clearing, current() would return the profile already built from the first file and
  // never read the second.
  DeviceProfile::setCurrent(std::nullopt);
  EXPECT_EQ(DeviceProfile::current().systemVersion, "15.4");
}

TEST_F(DeviceProfileTest, TestsSetTheProfileAndAnotherRootReadsItsOwnFile) {
  DeviceProfile pad;
  pad.model = "iPad";
  pad.machine = "iPad4,1";
  DeviceProfile::setCurrent(pad);
  EXPECT_EQ(DeviceProfile::current().machine, "iPad4,1");
  DeviceProfile::setCurrent(std::nullopt);
  EXPECT_EQ(DeviceProfile::current().machine, "iPhone14,5");

  // The second root sits beside the test root, under its name plus "-other", and is removed at the
  // end.
  fs::path other = root().string() + "-other";
  fs::create_directories(other);
  DeviceRoot::setPath(other);
  writeOverrides(dict({{"Machine", "iPhone6,2"}}));
  EXPECT_EQ(DeviceProfile::current().machine, "iPhone6,2");
  fs::remove_all(other);
}

TEST(DeviceLocaleTest, LanguageRegionAndUserAgent) {
  // The first language is lowercased, and an empty list falls back to "en".
  EXPECT_EQ(primaryLanguageCode({"PT-br", "en"}), "pt-br");
  EXPECT_EQ(primaryLanguageCode({}), "en");
  // Traced: "zh_Hans_CN" skips the four-letter script and gives "cn". "es_419" takes a three-digit
  // region. "sr_Latn" has only a script, so it gives "". Nothing after "@" is searched, and
  // "ja_JP_TRADITIONAL" keeps "jp" and drops the trailing variant.
  const struct {
    const char* locale;
    const char* region;
  } cases[] = {
      {"en_US", "us"},
      {"zh_Hans_CN", "cn"},
      {"de-AT@currency=EUR", "at"},
      {"es_419", "419"},
      {"fr", ""},
      {"", ""},
      {"sr_Latn", ""},
      {"_GB", "gb"},
      {"en__GB", "gb"},
      {"en_", ""},
      {"@x=y_GB", ""},
      {"x_1234_12", ""},
      {"ja_JP_TRADITIONAL", "jp"},
  };
  for (const auto& c : cases) EXPECT_EQ(regionCodeOfLocale(c.locale), c.region) << c.locale;
  // Language and region are joined by a hyphen, giving "pt-br-br".
  EXPECT_EQ(libraryUserAgent("Lib", "3.10", "iPad", "iPhone OS", "7.1.2", "pt-br", "br"),
            "Lib/3.10 (iPad; U; CPU iPhone OS 7.1.2 like Mac OS X; pt-br-br)");
  const struct {
    const char* model;
    const char* fragment;
  } webCases[] = {
      {"iPhone", "(iPhone; CPU iPhone OS 8_4 like Mac OS X)"},
      {"iPad", "(iPad; CPU OS 8_4 like Mac OS X)"},
      {"iPod touch", "(iPod touch; CPU iPhone OS 8_4 like Mac OS X)"},
  };
  // Only the iPad agent says "CPU OS"; iPhone and iPod touch say "CPU iPhone OS". In both forms
  // the version's dots become underscores, so "8.4" becomes "8_4".
  for (const auto& c : webCases) {
    DeviceProfile profile;
    profile.model = c.model;
    profile.systemVersion = "8.4";
    std::string agent = webViewUserAgent(profile);
    EXPECT_TRUE(agent.starts_with("Mozilla/5.0 ")) << agent;
    EXPECT_NE(agent.find(c.fragment), std::string::npos) << agent;
  }
}

}  // namespace
}  // namespace kw
