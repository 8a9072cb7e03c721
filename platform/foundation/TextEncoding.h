// Conversions between the text encodings that files from outside arrive in (UTF-16 and UTF-32
// of either byte order, Latin-1) and the UTF-8 that every string of the system holds.
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// How a decoder treats malformed input: refuse the whole text, or go on, with U+FFFD for a
// lone surrogate or a code point beyond U+10FFFF and an incomplete last unit left out.
enum class Malformed { Refuse, Replace };

inline bool isHighSurrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool isLowSurrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Appends `codePoint` as UTF-8; surrogates and values beyond U+10FFFF become U+FFFD.
void appendUtf8(std::string& out, uint32_t codePoint);

// UTF-16 without a byte-order mark, in the byte order given. nullopt only with Refuse.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian,
                                       Malformed malformed = Malformed::Refuse);
// UTF-32 without a byte-order mark, in the byte order given. nullopt only with Refuse.
std::optional<std::string> utf32ToUtf8(std::string_view bytes, bool bigEndian,
                                       Malformed malformed = Malformed::Refuse);
// Latin-1: every byte is the code point of the same number.
std::string latin1ToUtf8(std::string_view bytes);

}  // namespace kw
