// The markers that delimit the block of a lock-screen widget's HTML that Kernwell rewrites.
// A widget is offered only when one of its pages holds the start marker (in any case) and,
// after it, the end marker (exactly).
#pragma once

#include <cstdint>
#include <string_view>

namespace fontengine {

inline constexpr std::string_view kCydgetStartMarker = "/* Kernwell { */";
inline constexpr std::string_view kCydgetEndMarker = "/* } */";

// True when `text` holds the start marker, compared without regard to case, and the end
// marker, compared exactly, somewhere after it.
bool holdsKernwellBlock(std::string_view text);

// The same test on the regular file at a device path (links resolved inside the device root),
// read through one descriptor and only as far as the markers need. False when the file is
// missing, not a regular file, larger than `maxBytes` or unreadable. A page with a UTF-16 or
// UTF-32 byte-order mark is read whole and decoded first; any other page is searched as it
// is read, which finds the same markers: they are ASCII, and UTF-8 and Latin-1 keep ASCII
// bytes as they are.
bool fileHoldsKernwellBlock(std::string_view devicePath, uint64_t maxBytes);

}  // namespace fontengine
