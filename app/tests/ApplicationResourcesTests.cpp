// The application's own bundle: the resources folder it hands to the main bundle.
#include "app/ApplicationResources.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/device/MainBundle.h"

namespace {
namespace fs = std::filesystem;
using kw::MainBundle;
using kw::Value;

class ApplicationResourcesTest : public ::testing::Test {
 protected:
  // Clears the variable and the bundle path so that no later test inherits this test's folder.
  void TearDown() override {
    unsetenv("KERNWELL_RESOURCES");
    MainBundle::setBundlePath({});
  }
};

TEST_F(ApplicationResourcesTest, DescribeTheApplication) {
  // Points the main bundle at the application's resources folder before its Info.plist keys are
  // read.
  useApplicationResources();
  EXPECT_TRUE(fs::exists(MainBundle::bundlePath() / "Info.plist")) << MainBundle::bundlePath();
  EXPECT_EQ(MainBundle::objectForInfoDictionaryKey("CFBundleName"), Value("Kernwell"));
  EXPECT_FALSE(MainBundle::bundleIdentifier().empty());
  EXPECT_TRUE(MainBundle::objectForInfoDictionaryKey("CFBundleShortVersionString").isString());
  EXPECT_TRUE(MainBundle::objectForInfoDictionaryKey("CFBundleVersion").isString());
  EXPECT_TRUE(MainBundle::pathForResource("Localizable", "strings").has_value());
}

TEST_F(ApplicationResourcesTest, FolderFromTheEnvironment) {
  // Overwrites any existing value, since the third argument is nonzero.
  setenv("KERNWELL_RESOURCES", "/opt/kernwell/Resources", 1);
  EXPECT_EQ(applicationResourcesFolder(), fs::path("/opt/kernwell/Resources"));
  unsetenv("KERNWELL_RESOURCES");
  // Once the variable is unset, the folder comes from elsewhere and differs from the override.
  EXPECT_NE(applicationResourcesFolder(), fs::path("/opt/kernwell/Resources"));
}

}  // namespace
