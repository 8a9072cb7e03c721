/*
 * Converts, checks and names ad sizes. Standard sizes are found in one table by exact width,
 * height and flags. Full-width sizes get their layout width from the device's standardized screen
 * bounds, and their height from the interface idiom or from the size itself. Validity accepts
 * three groups: custom sizes that fit the screen's longer side, the six standard sizes, and the
 * four zero-size full-width values. Names come from a second table first, and the remaining sizes
 * are described by their flags.
 */
#include "ads/core/public/GADAdSize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "ads/core/device/GADDevice.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Format.h"

namespace {

// All six have flags 0, and lookup compares flags too, so a custom 320x50 (flags 1) is not taken
// as kGADAdSizeBanner.
constexpr std::array kStandardSizes = {kGADAdSizeBanner,          kGADAdSizeLargeBanner,
                                       kGADAdSizeMediumRectangle, kGADAdSizeFullBanner,
                                       kGADAdSizeLeaderboard,     kGADAdSizeSkyscraper};

// The names, in the order a size is looked up by.
constexpr std::array<std::pair<GADAdSize, const char*>, 11> kNamedSizes = {{
    {kGADAdSizeBanner, "kGADAdSizeBanner"},
    {kGADAdSizeLargeBanner, "kGADAdSizeLargeBanner"},
    {kGADAdSizeMediumRectangle, "kGADAdSizeMediumRectangle"},
    {kGADAdSizeFullBanner, "kGADAdSizeFullBanner"},
    {kGADAdSizeLeaderboard, "kGADAdSizeLeaderboard"},
    {kGADAdSizeSkyscraper, "kGADAdSizeSkyscraper"},
    {kGADAdSizeSmartBannerSkinnyPortrait, "kGADAdSizeSmartBannerSkinnyPortrait"},
    {kGADAdSizeSmartBannerSkinnyLandscape, "kGADAdSizeSmartBannerSkinnyLandscape"},
    {kGADAdSizeSmartBannerPortrait, "kGADAdSizeSmartBannerPortrait"},
    {kGADAdSizeSmartBannerLandscape, "kGADAdSizeSmartBannerLandscape"},
    {kGADAdSizeInvalid, "kGADAdSizeInvalid"},
}};

bool isStandardSize(const GADAdSize& size) {
  return std::find(kStandardSizes.begin(), kStandardSizes.end(), size) != kStandardSizes.end();
}

// The full-width height of the device's idiom: phone 50 (32 in landscape), tablet 90 (66
// skinny).
double fullWidthHeight(uint64_t flags) {
  // A tablet looks only at the skinny flag and a phone only at the landscape flag. For flags 30
  // that gives 66 on a tablet and 32 on a phone.
  if (kw::DeviceProfile::current().userInterfaceIdiom() == kw::UserInterfaceIdiom::Pad) {
    return (flags & kGADAdSizeFlagSkinny) ? 66 : 90;
  }
  return (flags & kGADAdSizeFlagLandscape) ? 32 : 50;
}

}  // namespace

GADAdSize GADAdSizeFromCGSize(kw::CGSize size) {
  // Checked first so that {-1, -1} stays kGADAdSizeInvalid with flags 0 instead of becoming
  // custom. Any other unmatched size becomes custom, zero included; {320, 51} gives flags 1.
  if (size == kGADAdSizeInvalid.size) return kGADAdSizeInvalid;
  for (const GADAdSize& standard : kStandardSizes) {
    if (standard.size == size) return standard;
  }
  return GADAdSize{size, kGADAdSizeFlagCustom};
}

bool GADAdSizeEqualToSize(const GADAdSize& a, const GADAdSize& b) {
  return a == b;
}

bool GADAdSizeIsCustom(const GADAdSize& size) {
  return (size.flags & kGADAdSizeFlagCustom) != 0;
}

kw::CGSize CGSizeFromGADAdSize(const GADAdSize& size) {
  // Full width with auto height wins over custom. With neither of those bits the result is the
  // zero size. For flags 18 on a screen 375 wide, this gives {375, 50} on a phone.
  if (isStandardSize(size)) return size.size;
  if (size.flags & kGADAdSizeFlagFullWidth) {
    const kw::CGRect bounds = GADDevice::currentDevice().standardizedScreenBounds();
    const double width =
        (size.flags & kGADAdSizeFlagLandscape) ? bounds.size.height : bounds.size.width;
    if (size.flags & kGADAdSizeFlagAutoHeight) return {width, fullWidthHeight(size.flags)};
    if (size.flags & kGADAdSizeFlagCustom) return {width, size.size.height};
    return kw::CGSizeZero;
  }
  if (size.flags & kGADAdSizeFlagCustom) return size.size;
  return kw::CGSizeZero;
}

bool GADAdSizeIsValid(const GADAdSize& size) {
  // Both dimensions are compared by magnitude with the longer side of the screen. On a 375x667
  // screen, a custom {700, 50} fails and cannot pass later, because its flags are not 0.
  if (size.flags & kGADAdSizeFlagCustom) {
    const kw::CGRect bounds = GADDevice::currentDevice().standardizedScreenBounds();
    const double longer = std::max(bounds.size.width, bounds.size.height);
    if (std::fabs(size.size.width) <= longer && std::fabs(size.size.height) <= longer) {
      return true;
    }
  }
  if (isStandardSize(size)) return true;
  // These are the flags of the four kGADAdSizeSmartBanner constants: 18, 22, 26 and 30.
  return size.size.width == 0 && size.size.height == 0 &&
         (size.flags == 18 || size.flags == 22 || size.flags == 26 || size.flags == 30);
}

std::string GADAdSizeToString(const GADAdSize& size) {
  // Exact matches are tried first, so the full-width and invalid constants get their names before
  // the flag-based texts.
  for (const auto& [named, name] : kNamedSizes) {
    if (named == size) return name;
  }
  if (size.flags & kGADAdSizeFlagFullWidth) {
    return kw::format("Full width GADAdSize with height: %f", size.size.height);
  }
  if (size.flags & kGADAdSizeFlagCustom) {
    return kw::format("Custom GADAdSize: %@", kw::NSStringFromCGSize(size.size));
  }
  return kw::format("GADAdSize: %@, %lx", kw::NSStringFromCGSize(size.size), size.flags);
}

kw::CGSize CGSizeFromGADAdSizeString(std::string_view text) {
  std::string braced = "{";
  // Every 'x' becomes a comma, so "320x50" is read as "{320,50}".
  for (char c : text) braced.push_back(c == 'x' ? ',' : c);
  braced.push_back('}');
  return kw::CGSizeFromString(braced);
}

kw::Dictionary GADDictionaryFromRectXYWH(const kw::CGRect& rect) {
  // Standardizing makes width and height non-negative. A rect at x 10 with width -4 is reported as
  // x 6, w 4.
  const kw::CGRect standard = kw::CGRectStandardize(rect);
  return kw::dict({{"x", standard.origin.x},
                   {"y", standard.origin.y},
                   {"w", standard.size.width},
                   {"h", standard.size.height}});
}
