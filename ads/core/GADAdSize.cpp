/*
 * Turns a width and height into an ad size: an exact match with a standard size gives that size,
 * and anything else is flagged custom.
 */
#include "ads/core/GADAdSize.h"

#include <array>

namespace {

constexpr std::array kStandardSizes = {kGADAdSizeBanner, kGADAdSizeLeaderboard};

}  // namespace

GADAdSize GADAdSizeFromCGSize(kw::CGSize size) {
  for (const GADAdSize& standard : kStandardSizes) {
    if (standard.size.width == size.width && standard.size.height == size.height) return standard;
  }
  // Example: 320 by 50 gives kGADAdSizeBanner, while 300 by 250 gives flags kGADAdSizeFlagCustom.
  return GADAdSize{size, kGADAdSizeFlagCustom};
}

bool GADAdSizeIsCustom(const GADAdSize& size) {
  return (size.flags & kGADAdSizeFlagCustom) != 0;
}
