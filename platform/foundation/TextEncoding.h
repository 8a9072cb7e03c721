// Conversions between the text encodings that files from outside arrive in (UTF-16 and UTF-32
// of either byte order, Latin-1) and the UTF-8 that every string of the system holds, both
// ways for the Unicode encodings, and the detection of an encoding by its byte-order mark.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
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

// UTF-8 text as UTF-16 or UTF-32 bytes in the byte order given, without a byte-order mark.
// Malformed UTF-8 gives nullopt with Refuse and U+FFFD with Replace.
std::optional<std::string> utf8ToUtf16(std::string_view utf8, bool bigEndian,
                                       Malformed malformed = Malformed::Refuse);
std::optional<std::string> utf8ToUtf32(std::string_view utf8, bool bigEndian,
                                       Malformed malformed = Malformed::Refuse);

// The longest beginning of `text` of at most `maxBytes` bytes that does not cut a UTF-8
// sequence in two (`text` itself when it is no longer).
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// `bytes` as valid UTF-8: each maximal malformed part (a stray continuation byte, an
// incomplete or overlong sequence, a surrogate, a value beyond U+10FFFF) becomes U+FFFD.
std::string sanitizedUtf8(std::string_view bytes);

enum class UnicodeEncoding { UTF8, UTF16LE, UTF16BE, UTF32LE, UTF32BE };

// The encoding whose byte-order mark `bytes` begin with, or nullopt. FF FE 00 00 is taken as
// the mark of UTF-32 little-endian, not as UTF-16's mark followed by U+0000.
std::optional<UnicodeEncoding> byteOrderMarkEncoding(std::string_view bytes);
// The byte-order mark of `encoding` (U+FEFF in it): 3, 2 or 4 bytes.
std::string_view byteOrderMark(UnicodeEncoding encoding);

// Bytes in `encoding`, without a mark, as UTF-8; UTF-8 input is checked like any other.
// nullopt only with Refuse.
std::optional<std::string> decodeToUtf8(std::string_view bytes, UnicodeEncoding encoding,
                                        Malformed malformed = Malformed::Refuse);
// UTF-8 text as bytes in `encoding`, without a mark. nullopt only with Refuse.
std::optional<std::string> encodeFromUtf8(std::string_view utf8, UnicodeEncoding encoding,
                                          Malformed malformed = Malformed::Refuse);

struct DecodedText {
  std::string text;                              // UTF-8, without the mark
  std::optional<UnicodeEncoding> byteOrderMark;  // the mark the bytes began with, if any
};

// Text whose encoding its byte-order mark names; bytes without a mark are taken as UTF-8.
// nullopt only with Refuse, when the bytes do not decode in that encoding.
std::optional<DecodedText> decodeWithByteOrderMark(std::string_view bytes,
                                                   Malformed malformed = Malformed::Refuse);

}  // namespace kw
