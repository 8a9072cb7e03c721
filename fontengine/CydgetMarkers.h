// The markers that delimit the block of a lock-screen widget's HTML that Kernwell rewrites.
// A widget is offered only when one of its pages holds the start marker (in any case) and,
// after it, the end marker (exactly).
#pragma once

#include <string_view>

namespace fontengine {

inline constexpr std::string_view kCydgetStartMarker = "/* Kernwell { */";
inline constexpr std::string_view kCydgetEndMarker = "/* } */";

// True when `text` holds the start marker, compared without regard to case, and the end
// marker, compared exactly, somewhere after it.
bool holdsKernwellBlock(std::string_view text);

}  // namespace fontengine
