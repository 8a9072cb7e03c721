// Application and device facts from the main bundle and the start-up records: fallbacks of
// the bundle texts, extension detection, the answers that wait for the crash context, the
// delivery mechanism, the device identifier rule and the jailbreak test over the device root.
#include "crashreporter/setup/CLSApplicationFacts.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crashreporter/setup/CLSContextSetup.h"
#include "crashreporter/setup/CLSHostInfoSetup.h"
#include "platform/device/MainBundle.h"
#include "platform/testing/DeviceRootTest.h"

namespace fs = std::filesystem;

namespace {

class CLSApplicationFactsTest : public kw::testing::DeviceRootTest {
 protected:
  void TearDown() override {
    kw::MainBundle::setBundlePath({});
    DeviceRootTest::TearDown();
  }
  // Points the main bundle at an Info.plist holding `entries` (XML of the dictionary's body).
  void useInfo(const std::string& entries) {
    // The bundle sits beside the device root, named after it with "-bundle", not inside it. So the
    // jailbreak test's remove_all(root()) leaves the bundle alone, and no bundle file ever shows
    // up as a file on the device.
    const fs::path bundle = root().parent_path() / (root().filename().string() + "-bundle");
    fs::create_directories(bundle);
    // The stream is a temporary that closes at the end of this statement, so Info.plist is fully
    // written before the bundle path is set. Each call overwrites the same file, so only the
    // latest entries count.
    std::ofstream(bundle / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
    // Setting the path again after each write makes the main bundle read the new Info.plist.
    kw::MainBundle::setBundlePath(bundle);
  }
  void initializeContext() {
    const std::string directory = root().string();
    // The paths are members so the c_str() pointers handed to the parameters stay valid past this
    // helper.
    record_ = directory + "/r.clsrecord";
    marker_ = directory + "/crash_marker";
    CLSContextParameters parameters;
    parameters.recordPath = record_.c_str();
    parameters.markerPath = marker_.c_str();
    CLSContextInitialize(parameters);
    // An ASSERT in a void helper returns only from the helper, so the calling test keeps running
    // after a failure here.
    ASSERT_TRUE(CLSContextIsInitialized());
  }
  std::string record_, marker_;
};

// Each row is traced through the four readers. Slashes in the identifier become underscores
// ("com/kernwell/app" gives "com_kernwell_app"), and the display name wins over the bundle name. A
// missing or empty version reads "0" and a missing short version "0.0". With neither name given,
// the name falls back to "0".
TEST_F(CLSApplicationFactsTest, BundleTextsFallBackInTheirOrder) {
  const struct {
    const char* name;
    std::string entries;
    std::string identifier, version, shortVersion, appName;
  } cases[] = {
      {"everything given",
       "<key>CFBundleIdentifier</key><string>com/kernwell/app</string>"
       "<key>CFBundleVersion</key><string>42</string>"
       "<key>CFBundleShortVersionString</key><string>1.2</string>"
       "<key>CFBundleDisplayName</key><string>Kernwell</string>"
       "<key>CFBundleName</key><string>KW</string>",
       "com_kernwell_app", "42", "1.2", "Kernwell"},
      {"a bundle name only", "<key>CFBundleName</key><string>KW</string>", "", "0", "0.0", "KW"},
      {"empty versions and no names",
       "<key>CFBundleVersion</key><string></string><key>CFBundleShortVersionString</key><string></"
       "string>",
       "", "0", "0.0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites Info.plist, so nothing carries over from the row before.
    useInfo(c.entries);
    EXPECT_EQ(CLSApplicationBundleIdentifier(), c.identifier);
    EXPECT_EQ(CLSApplicationBundleVersion(), c.version);
    EXPECT_EQ(CLSApplicationShortBundleVersion(), c.shortVersion);
    EXPECT_EQ(CLSApplicationName(), c.appName);
  }
}

// NSExtension must be a dictionary whose NSExtensionPointIdentifier is a text. A text NSExtension,
// or an integer identifier, is not an extension.
TEST_F(CLSApplicationFactsTest, OnlyAWellFormedExtensionEntryMakesAnExtension) {
  const struct {
    const char* name;
    std::string entries;
    bool extension;
  } cases[] = {
      {"no NSExtension", "", false},
      {"NSExtension as a text", "<key>NSExtension</key><string>x</string>", false},
      {"identifier not a text",
       "<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key><integer>3</integer></"
       "dict>",
       false},
      {"a widget",
       "<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key>"
       "<string>com.apple.widget-extension</string></dict>",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is marked signed for distribution, so whether the device identifier is allowed
    // turns only on the extension test.
    useInfo(c.entries + "<key>DurodezazarSignedForDistribution</key><true/>");
    EXPECT_EQ(CLSApplicationIsExtension(), c.extension);
    // An extension has no shared application.
    EXPECT_EQ(CLSApplicationSharedApplication() == nullptr, c.extension);
    // Signed for distribution and not encrypted: the identifier is allowed outside extensions.
    EXPECT_EQ(CLSDeviceIdentifierAllowed(), !c.extension);
  }
}

TEST_F(CLSApplicationFactsTest, ContextAnswersWaitForTheContext) {
  // Before the context exists, every answer that needs it reads as its empty default.
  useInfo("<key>DurodezazarSignedForDistribution</key><true/>");
  EXPECT_EQ(CLSApplicationDeliveryMechanism(), 0);
  EXPECT_EQ(CLSApplicationMinimumSDKVersion(), "0.0.0");
  EXPECT_EQ(CLSApplicationBuiltSDKVersion(), "0.0.0");
  EXPECT_FALSE(CLSApplicationExecutableSlices().has_value());
  EXPECT_EQ(CLSDeviceState(), 0u);
  EXPECT_FALSE(CLSIdentificationModel().has_value());

  initializeContext();
  EXPECT_EQ(CLSApplicationDeliveryMechanism(), 3);
  // This program is ELF: one slice, the running architecture with its build-id.
  const auto slices = CLSApplicationExecutableSlices();
  ASSERT_TRUE(slices.has_value());
  ASSERT_EQ(slices->size(), 1u);
  // The slice's identifier has size 32.
  EXPECT_EQ(slices->begin()->second.size(), 32u);
  EXPECT_EQ(CLSApplicationAlternateExecutableSlices(), slices);
  // The model and OS version come from the device set up by the context.
  EXPECT_EQ(CLSIdentificationModel(), "iPhone14,5");
  EXPECT_EQ(CLSIdentificationOSVersion(), "15.4/19E241");

  useInfo("");
  // An Info.plist without the signed-for-distribution key turns the answer to 1 once the context
  // exists.
  EXPECT_EQ(CLSApplicationDeliveryMechanism(), 1);
}

TEST_F(CLSApplicationFactsTest, JailbreakTestLooksInsideTheDeviceRoot) {
  useInfo("");
  const struct {
    const char* name;
    const char* file;
    std::string info;
    bool jailbroken;
  } cases[] = {
      {"a stock device", nullptr, "", false},
      {"a shell", "/bin/sh", "", true},
      {"the package manager", "/Applications/Cydia.app/Info.plist", "", true},
      {"a re-signed bundle", nullptr, "<key>SignerIdentity</key><string>x</string>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device root is wiped and recreated for each case, so a shell or package file from one
    // case never counts in the next.
    fs::remove_all(root());
    fs::create_directories(root());
    if (c.file != nullptr) writeFile(c.file, "");
    useInfo(c.info);
    // With no debugger attached, only the files in the device root and the SignerIdentity entry
    // decide the result.
    EXPECT_EQ(CLSHostIsJailbroken(/*debuggerAttached=*/false), c.jailbroken);
  }
}

// Plain booleans and numbers read as their truth value, and only the texts "YES" and "true" read
// as true. A nested dictionary and an absent key both read false.
TEST(CLSInfoDictionaryBoolTest, ReadsValuesAsThePlatformsBoolValueDoes) {
  const kw::Dictionary info = kw::dict({{"yes", true},
                                        {"no", false},
                                        {"one", 1},
                                        {"zero", 0},
                                        {"YES text", "YES"},
                                        {"true text", "true"},
                                        {"NO text", "NO"},
                                        {"a dictionary", kw::Value(kw::dict({{"a", true}}))}});
  const struct {
    const char* key;
    bool value;
  } cases[] = {{"yes", true},      {"no", false},           {"one", true},
               {"zero", false},    {"YES text", true},      {"true text", true},
               {"NO text", false}, {"a dictionary", false}, {"absent", false}};
  for (const auto& c : cases) EXPECT_EQ(CLSInfoDictionaryBool(c.key, info), c.value) << c.key;
}

}  // namespace
