// The rendering check's colour share on hand-made bitmaps: whole pixels of an opaque colour,
// premultiplied pixels of a translucent or clear one, and bitmaps with no share to tell.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ads/creative/GADWebViewRenderedChecker.h"

namespace {

using Pixels = std::vector<std::array<uint8_t, 4>>;

kw::RGBABitmap bitmapOf(const Pixels& pixels) {
  kw::RGBABitmap bitmap(pixels.size(), 1);
  for (size_t i = 0; i < pixels.size(); ++i)
    std::copy(pixels[i].begin(), pixels[i].end(), bitmap.pixels.begin() + i * 4);
  return bitmap;
}

double shareOf(const Pixels& pixels, const kw::UIColor& color) {
  return GADWebViewRenderedChecker::percentOfImageOfColor(bitmapOf(pixels), color);
}

TEST(GADWebViewRenderedCheckerTest, TheShareCountsPixelsOfTheColourAsPainted) {
  // Four pixels each: which of them are the colour depends on every channel and on alpha.
  const Pixels whites = {
      {255, 255, 255, 255}, {255, 255, 255, 254}, {255, 255, 254, 255}, {255, 255, 255, 255}};
  // Straight-alpha pixels: red 127 or 128 at alpha 128 paints as 64.
  const Pixels halfAlpha = {{128, 0, 0, 128}, {64, 0, 0, 128}, {128, 0, 0, 255}, {127, 0, 0, 128}};
  // Any colour at alpha 0 paints as nothing at all.
  const Pixels clears = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 255}, {10, 20, 30, 0}};
  const kw::UIColor translucentRed = kw::UIColor::colorWithRed(64 / 255.0, 0, 0, 128 / 255.0);

  EXPECT_DOUBLE_EQ(shareOf(whites, kw::UIColor::whiteColor()), 0.5)
      << "opaque white: alpha and every channel must match";
  EXPECT_DOUBLE_EQ(shareOf(whites, kw::UIColor::blackColor()), 0.0);
  EXPECT_DOUBLE_EQ(shareOf(halfAlpha, translucentRed), 0.5)
      << "translucent red: premultiplied pixels of its alpha";
  EXPECT_DOUBLE_EQ(shareOf(clears, kw::UIColor::clearColor()), 0.75)
      << "clear: every pixel without alpha";
}

TEST(GADWebViewRenderedCheckerTest, ABitmapWithoutItsPixelsHasNoShare) {
  kw::RGBABitmap cut(2, 2);  // pixels for three of its four
  cut.pixels.resize(3 * 4);
  kw::RGBABitmap empty;
  for (const kw::RGBABitmap* image : {&cut, &empty}) {
    EXPECT_TRUE(std::isnan(
        GADWebViewRenderedChecker::percentOfImageOfColor(*image, kw::UIColor::whiteColor())));
  }
}

}  // namespace
