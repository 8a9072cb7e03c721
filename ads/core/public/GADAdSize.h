// GADAdSize: an ad's size in points and a flags word (1 custom, 2 full width, 4 skinny,
// 8 landscape, 16 auto height). The six standard sizes have flags 0; the full-width ("smart
// banner") sizes have zero size and take their real dimensions from the device's screen and
// interface idiom when laid out.
//
// Plain values. The functions that lay out or validate read the device (main-thread facts,
// so a caller off the main thread waits for it); the rest are pure. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIGeometry.h"

inline constexpr uint64_t kGADAdSizeFlagCustom = 1;
inline constexpr uint64_t kGADAdSizeFlagFullWidth = 2;
inline constexpr uint64_t kGADAdSizeFlagSkinny = 4;
inline constexpr uint64_t kGADAdSizeFlagLandscape = 8;
inline constexpr uint64_t kGADAdSizeFlagAutoHeight = 16;

struct GADAdSize {
  kw::CGSize size;
  uint64_t flags = 0;
  // Exact equality of width, height and flags (GADAdSizeEqualToSize).
  friend bool operator==(const GADAdSize& a, const GADAdSize& b) {
    return a.size.width == b.size.width && a.size.height == b.size.height && a.flags == b.flags;
  }
};

inline constexpr GADAdSize kGADAdSizeBanner{{320, 50}, 0};
inline constexpr GADAdSize kGADAdSizeLargeBanner{{320, 100}, 0};
inline constexpr GADAdSize kGADAdSizeMediumRectangle{{300, 250}, 0};
inline constexpr GADAdSize kGADAdSizeFullBanner{{468, 60}, 0};
inline constexpr GADAdSize kGADAdSizeLeaderboard{{728, 90}, 0};
inline constexpr GADAdSize kGADAdSizeSkyscraper{{120, 600}, 0};
inline constexpr GADAdSize kGADAdSizeSmartBannerPortrait{{0, 0}, 18};
inline constexpr GADAdSize kGADAdSizeSmartBannerLandscape{{0, 0}, 26};
inline constexpr GADAdSize kGADAdSizeSmartBannerSkinnyPortrait{{0, 0}, 22};
inline constexpr GADAdSize kGADAdSizeSmartBannerSkinnyLandscape{{0, 0}, 30};
inline constexpr GADAdSize kGADAdSizeInvalid{{-1, -1}, 0};

// kGADAdSizeInvalid or the standard size of exactly that width and height, else the size
// itself as a custom size (flags 1).
GADAdSize GADAdSizeFromCGSize(kw::CGSize size);
// Width, height and flags all equal.
bool GADAdSizeEqualToSize(const GADAdSize& a, const GADAdSize& b);
// Flag 1 is set.
bool GADAdSizeIsCustom(const GADAdSize& size);
// The size to lay out: a standard size its own; a full-width size the screen's width (its
// height in landscape) and the idiom's full-width height (auto height) or its own height
// (custom); a custom size its own; anything else the zero size.
kw::CGSize CGSizeFromGADAdSize(const GADAdSize& size);
// A custom size within the screen's longer side, a standard size, or one of the four
// full-width sizes.
bool GADAdSizeIsValid(const GADAdSize& size);
// The size's name ("kGADAdSizeBanner"), else "Full width GADAdSize with height: %f",
// "Custom GADAdSize: {w, h}" or "GADAdSize: {w, h}, <flags in hex>".
std::string GADAdSizeToString(const GADAdSize& size);
// The size a text such as "320x50" names; the zero size for what cannot be read.
kw::CGSize CGSizeFromGADAdSizeString(std::string_view text);
// {"x", "y", "w", "h"} (real numbers) of the standardized rectangle.
kw::Dictionary GADDictionaryFromRectXYWH(const kw::CGRect& rect);
