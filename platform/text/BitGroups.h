// The bulk of a codec between bytes and text over an alphabet of 2^n characters (n from 1 to
// 7, each character carrying n bits, most significant bit first): whole groups only, where a
// group is the fewest bytes that are also a whole number of characters (1 byte for n = 1, 2
// and 4; 3 bytes for n = 3 and 6; 5 for n = 5; 7 for n = 7). A codec runs these over the long
// middle of its input and keeps its own bit-by-bit loop for the tail and for characters with a
// special meaning (padding, ignored, invalid), so both halves meet at a group boundary where no
// bits are pending.
//
// Pure functions that allocate nothing; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kw {

// Writes the characters of the whole groups of `bytes` to `out`, which must have room for
// 8 * size / bitsPerCharacter of them; `alphabet` holds the 2^bitsPerCharacter characters,
// value 0 first. Returns the bytes read (the last partial group is left); 0 for a
// bitsPerCharacter outside 1 to 7 or a shorter alphabet.
size_t encodeWholeGroups(std::span<const uint8_t> bytes, int bitsPerCharacter,
                         std::string_view alphabet, char* out);

// Decodes whole groups of `text` through `values` (the value of each ASCII character; any
// other entry, such as a negative mark, means the character is not a plain value), stopping
// before the first group that holds a character outside ASCII or one whose entry is not a
// value below 2^bitsPerCharacter. Writes to `out`, which must have room for
// size * bitsPerCharacter / 8 bytes. Returns the characters read; the bytes written are that
// times bitsPerCharacter / 8. 0 for a bitsPerCharacter outside 1 to 7.
size_t decodeWholeGroups(std::string_view text, int bitsPerCharacter,
                         const std::array<int32_t, 128>& values, uint8_t* out);

}  // namespace kw
