// The plain loop that pixel benchmarks time a bitmap path against: the count of pixels equal to
// one colour, each pixel read and compared as one 32-bit word, eight pixels to a round of fixed
// length (which the compiler turns into vector compares at the usual optimisation level). Of
// the plain loops measured (byte by byte with early exit, one word at a time, eight words a
// round) it is the fastest, so a path timed against it pays only for what it does beyond
// counting.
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
  constexpr size_t kLanes = 8;
  uint32_t wanted;
  std::memcpy(&wanted, rgba.data(), 4);
  size_t equal = 0;
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    uint32_t lanes[kLanes];
    std::memcpy(lanes, pixels + i * 4, sizeof lanes);
    uint32_t same = 0;
    for (uint32_t lane : lanes) same += lane == wanted;
    equal += same;
  }
  for (; i < count; ++i) {
    uint32_t candidate;
    std::memcpy(&candidate, pixels + i * 4, 4);
    equal += candidate == wanted;
  }
  return equal;
}

}  // namespace kw::testing
