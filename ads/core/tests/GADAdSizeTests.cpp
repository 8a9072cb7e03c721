// Ad sizes on phone and pad profiles in both orientations: layout, validity, names and texts.
#include <gtest/gtest.h>

#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADAdSize.h"
#include "platform/device/DeviceProfile.h"
#include "platform/uikit/UIApplication.h"

namespace {

class GADAdSizeLayoutTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kw::UIApplication::sharedApplication()->setStatusBarOrientation(1);
    kw::DeviceProfile::setCurrent(std::nullopt);
  }
  static void useDevice(const char* model, double width, double height, const char* version,
                        bool landscape) {
    kw::DeviceProfile profile;
    profile.model = model;
    profile.screenWidth = width;
    profile.screenHeight = height;
    profile.systemVersion = version;
    kw::DeviceProfile::setCurrent(profile);
    // The device reads its system version once: another device stands for another profile.
    GADDevice::resetForTesting();
    kw::UIApplication::sharedApplication()->setStatusBarOrientation(landscape ? 3 : 1);
  }
};

// Each case builds its own device and orientation before measuring, so the cases do not depend on
// their order.
TEST_F(GADAdSizeLayoutTest, LayoutOnPhoneAndPadInBothOrientations) {
  struct Case {
    const char* model;
    const char* version;
    bool landscape;
    GADAdSize size;
    kw::CGSize expected;
  };
  // Zero width with flags 3. The text test below names this a full-width size, so the width comes
  // from the screen (320 on the phone) and the height stays 70.
  const GADAdSize fixed70{{0, 70}, 3};
  // The cases show smart banners taking the screen width. On an 8.0 phone a portrait smart banner
  // in landscape is 568 wide, on 7.1 it stays 320. The sizes with flags 2 and 64 lay out as 0x0
  // whatever their numbers.
  const Case cases[] = {
      {"iPhone", "8.0", false, kGADAdSizeSmartBannerPortrait, {320, 50}},
      {"iPhone", "8.0", false, kGADAdSizeSmartBannerLandscape, {568, 32}},
      {"iPhone", "8.0", false, kGADAdSizeBanner, {320, 50}},
      {"iPhone", "8.0", false, fixed70, {320, 70}},
      {"iPhone", "8.0", false, GADAdSize{{0, 0}, 2}, {0, 0}},
      {"iPhone", "8.0", false, GADAdSize{{10, 20}, 64}, {0, 0}},
      // From OS 8 the screen turns with the interface.
      {"iPhone", "8.0", true, kGADAdSizeSmartBannerPortrait, {568, 50}},
      {"iPhone", "8.0", true, kGADAdSizeSmartBannerLandscape, {320, 32}},
      {"iPhone", "7.1", true, kGADAdSizeSmartBannerPortrait, {320, 50}},
      {"iPad", "8.0", false, kGADAdSizeSmartBannerSkinnyPortrait, {768, 66}},
      {"iPad", "8.0", false, kGADAdSizeSmartBannerPortrait, {768, 90}},
      {"iPad", "8.0", false, kGADAdSizeSmartBannerLandscape, {1024, 90}},
      {"iPad", "8.0", true, kGADAdSizeSmartBannerSkinnyLandscape, {768, 66}},
      {"iPad", "8.0", true, kGADAdSizeLeaderboard, {728, 90}},
      {"iPad", "7.0", true, kGADAdSizeSmartBannerLandscape, {1024, 90}},
  };
  for (const Case& c : cases) {
    // Pads get 768x1024 and every other model 320x568, always passed short side first, so only the
    // orientation and the system version decide which side becomes the width.
    const bool pad = std::string(c.model) == "iPad";
    useDevice(c.model, pad ? 768 : 320, pad ? 1024 : 568, c.version, c.landscape);
    // Puts the model, version, orientation and size into any failure message, since all cases run
    // inside one test.
    SCOPED_TRACE(std::string(c.model) + " " + c.version + (c.landscape ? " landscape " : " ") +
                 GADAdSizeToString(c.size));
    EXPECT_EQ(CGSizeFromGADAdSize(c.size), c.expected);
  }
}

// Validity is judged against an 8.0 phone of 320x568. The cases below run in portrait, and the
// last check runs in landscape.
TEST_F(GADAdSizeLayoutTest, ValidityFollowsTheScreen) {
  useDevice("iPhone", 320, 568, "8.0", false);
  struct Case {
    GADAdSize size;
    bool valid;
  };
  // A plain size is valid while each side lies within 568, the longer screen side. 568x568 passes,
  // while a width of 569 or a height of -569 fails. A zero size from GADAdSizeFromCGSize is valid
  // but {{0, 0}, 2} is not, so the flags count as well as the numbers.
  const Case cases[] = {
      {kGADAdSizeBanner, true},
      {kGADAdSizeInvalid, false},
      {GADAdSizeFromCGSize({320, 51}), true},
      {GADAdSizeFromCGSize({0, 0}), true},
      {GADAdSizeFromCGSize({568, 568}), true},
      {GADAdSizeFromCGSize({569, 10}), false},
      {GADAdSizeFromCGSize({10, -569}), false},
      {kGADAdSizeSmartBannerSkinnyLandscape, true},
      {GADAdSize{{0, 0}, 2}, false},
      {GADAdSize{{0, 1}, 18}, false},
      {GADAdSize{{320, 50}, 64}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GADAdSizeIsValid(c.size), c.valid) << GADAdSizeToString(c.size);
  }
  // In landscape the longer side is the same.
  useDevice("iPhone", 320, 568, "8.0", true);
  EXPECT_TRUE(GADAdSizeIsValid(GADAdSizeFromCGSize({568, 320})));
}

// Conversions between plain sizes, standard sizes, names and size texts, which need no device
// setup.
TEST_F(GADAdSizeLayoutTest, SizesFromPlainSizesNamesAndTexts) {
  EXPECT_EQ(GADAdSizeFromCGSize({320, 50}), kGADAdSizeBanner);
  EXPECT_EQ(GADAdSizeFromCGSize({120, 600}), kGADAdSizeSkyscraper);
  EXPECT_EQ(GADAdSizeFromCGSize({-1, -1}), kGADAdSizeInvalid);
  // A plain size that matches no standard size comes back with flags 1, the flag the names table
  // below prints as "Custom".
  EXPECT_EQ(GADAdSizeFromCGSize({320, 51}), (GADAdSize{{320, 51}, 1}));
  // Equality compares the flags as well: the banner equals 320x50 with flags 0 but not 320x50 with
  // flags 1.
  EXPECT_TRUE(GADAdSizeEqualToSize(kGADAdSizeBanner, GADAdSize{{320, 50}, 0}));
  EXPECT_FALSE(GADAdSizeEqualToSize(kGADAdSizeBanner, GADAdSize{{320, 50}, 1}));

  // Standard sizes print their constant name. Flags 3 print as full width with the height, flags 1
  // as custom with both sides, and unknown flags as a generic form with a number after the size.
  const std::pair<GADAdSize, const char*> names[] = {
      {kGADAdSizeBanner, "kGADAdSizeBanner"},
      {kGADAdSizeMediumRectangle, "kGADAdSizeMediumRectangle"},
      {kGADAdSizeSmartBannerSkinnyPortrait, "kGADAdSizeSmartBannerSkinnyPortrait"},
      {kGADAdSizeSmartBannerLandscape, "kGADAdSizeSmartBannerLandscape"},
      {kGADAdSizeInvalid, "kGADAdSizeInvalid"},
      {GADAdSize{{0, 70}, 3}, "Full width GADAdSize with height: 70.000000"},
      {GADAdSize{{100, 200}, 1}, "Custom GADAdSize: {100, 200}"},
      {GADAdSize{{100, 200}, 64}, "GADAdSize: {100, 200}, 40"},
  };
  for (const auto& [size, name] : names) EXPECT_EQ(GADAdSizeToString(size), name);

  // Parsing reads the numbers before and after "x". A missing or unreadable number gives 0 for
  // that side, so "300x" gives 300x0 and "abc" and "" give 0x0, and fractions are kept.
  const std::pair<const char*, kw::CGSize> texts[] = {
      {"320x50", {320, 50}}, {"728x90", {728, 90}}, {"abc", {0, 0}},
      {"", {0, 0}},          {"300x", {300, 0}},    {"1.5x2.5", {1.5, 2.5}},
  };
  for (const auto& [text, size] : texts) EXPECT_EQ(CGSizeFromGADAdSizeString(text), size) << text;

  // A negative width is normalised. x 10 with width -30 becomes x -20 with width 30, the same span
  // from -20 to 10, and the values go under the keys x, y, w and h.
  EXPECT_EQ(kw::Value(GADDictionaryFromRectXYWH(kw::CGRectMake(10, 20, -30, 40))),
            kw::Value(kw::dict({{"x", -20.0}, {"y", 20.0}, {"w", 30.0}, {"h", 40.0}})));
}

}  // namespace
