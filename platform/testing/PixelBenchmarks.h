// The plain loop that pixel benchmarks time a bitmap path against: the count of pixels equal to
// one colour, each pixel read and compared as one 32-bit word. Of the plain loops (byte by byte
// with early exit, all four bytes without branches, whole words) it is the fastest, so a path
// timed against it pays only for what it does beyond counting.
// Header-only: only benchmark programs include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kw::testing {

// How many of the `count` 4-byte pixels at `pixels` are exactly `rgba`, as a plain
// word-compare loop.
inline size_t countEqualPixelsPlainLoop(const uint8_t* pixels, size_t count,
                                        std::array<uint8_t, 4> rgba) {
  uint32_t wanted;
  std::memcpy(&wanted, rgba.data(), 4);
  const uint8_t* pixel = pixels;
  size_t equal = 0;
  for (size_t i = 0; i < count; ++i, pixel += 4) {
    uint32_t candidate;
    std::memcpy(&candidate, pixel, 4);
    equal += candidate == wanted;
  }
  return equal;
}

}  // namespace kw::testing
