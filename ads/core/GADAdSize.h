// GADAdSize: an ad's size in points and a flags word. The standard sizes have flags 0; any
// other width and height is a custom size. Plain values, safe on any thread.
#pragma once

#include <cstdint>

#include "platform/uikit/UIGeometry.h"

inline constexpr uint64_t kGADAdSizeFlagCustom = 1;

struct GADAdSize {
  kw::CGSize size;
  uint64_t flags = 0;
  friend bool operator==(const GADAdSize& a, const GADAdSize& b) {
    return a.size.width == b.size.width && a.size.height == b.size.height && a.flags == b.flags;
  }
};

inline constexpr GADAdSize kGADAdSizeBanner{{320, 50}, 0};
inline constexpr GADAdSize kGADAdSizeLeaderboard{{728, 90}, 0};

// The standard size of that width and height, or a custom size of it.
GADAdSize GADAdSizeFromCGSize(kw::CGSize size);
bool GADAdSizeIsCustom(const GADAdSize& size);
