// Hexadecimal forms of bytes: two digits per byte, high nibble first, in the letter case the
// caller names (digests and identifiers print lower case, escapes and UUIDs upper case).
//
// Pure functions; thread-safe. hexDigit, hexDigitValue and hexEncodeTo allocate nothing and
// are async-signal-safe, so the crash path may use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kw {

enum class LetterCase { Lower, Upper };

// The digit of a value 0 to 15 ("0" to "9", then "a" to "f" or "A" to "F"). Only the low
// four bits of `value` are read.
constexpr char hexDigit(unsigned value, LetterCase letterCase = LetterCase::Lower) {
  constexpr char kLower[] = "0123456789abcdef";
  constexpr char kUpper[] = "0123456789ABCDEF";
  return (letterCase == LetterCase::Upper ? kUpper : kLower)[value & 0xF];
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the 2 * size digits of `bytes` to `out`, which must have room for them; no
// terminator is written. Returns the position after the last digit.
char* hexEncodeTo(std::span<const uint8_t> bytes, char* out,
                  LetterCase letterCase = LetterCase::Lower);

// The digits of `bytes` as a text.
std::string hexEncode(std::span<const uint8_t> bytes, LetterCase letterCase = LetterCase::Lower);
// The digits of a text's bytes.
std::string hexEncode(std::string_view bytes, LetterCase letterCase = LetterCase::Lower);

}  // namespace kw
