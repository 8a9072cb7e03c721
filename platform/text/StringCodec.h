// StringCodec: bytes to text and back over an alphabet of 2, 4, 8, 16, 32, 64 or 128 ASCII
// characters, each character carrying log2(size) bits of the bytes, most significant bit
// first. Ready-made alphabets: binary, hexadecimal, the base 32, base 32 hex, base 64 and URL-
// safe base 64 alphabets of RFC 4648, and Crockford's base 32. Set-up adds decode synonyms
// (characters that decode like others), ignored characters and a padding character.
//
// Decoding answers nullopt for bad input: a character outside ASCII, or outside the alphabet,
// its synonyms and ignored characters; a value after padding; leftover bits that are not all
// zero. Padding is optional and may be of any length at the end. Encoding does not fail.
//
// A value type. Set-up changes it; encode() and decode() only read it, so a codec that is set
// up may be shared by threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace kw {

class StringCodec {
 public:
  // The codec of `alphabet` (value 0 first), or nullopt when it is not pure ASCII, its length
  // is not a power of two from 2 to 128, or a character repeats. Padding starts off, with no
  // padding character.
  static std::optional<StringCodec> withAlphabet(std::string_view alphabet);

  // "01".
  static StringCodec binary();
  // Upper-case hexadecimal; decoding also reads lower-case digits.
  static StringCodec hex();
  // RFC 4648 base 32 and its hex alphabet, padded with "=".
  static StringCodec base32();
  static StringCodec base32Hex();
  // Crockford's base 32: decoding reads "o" and "O" as zero, "i", "I", "l" and "L" as one,
  // and lower-case letters as upper-case ones. No padding.
  static StringCodec crockfordBase32();
  // RFC 4648 base 64 and its URL-safe alphabet ("-" and "_" for "+" and "/"), padded with "=".
  static StringCodec base64();
  static StringCodec base64URL();

  // Walks `synonyms`: a character that already has a meaning becomes the current one; each
  // character without one decodes like the current one from now on. Characters before the
  // first one with a meaning, and characters outside ASCII, are passed over.
  void addDecodeSynonyms(std::string_view synonyms);
  // Decoding skips these characters (characters outside ASCII are passed over). Fails with
  // "Character already mapped" at the first one that already has a meaning; those before it
  // are ignored from then on.
  Status ignoreCharacters(std::string_view characters);
  // The padding character, which from now on decodes as padding (an earlier one keeps that
  // meaning). Fails with "Padding character is not ASCII" for a character outside ASCII.
  Status setPaddingCharacter(char c);
  std::optional<char> paddingCharacter() const { return paddingCharacter_; }
  // Whether encode() pads its text to whole groups; it pads only with a padding character.
  bool pads() const { return pads_; }
  void setPads(bool pads) { pads_ = pads; }

  const std::string& alphabet() const { return alphabet_; }
  // "<Base<size> StringEncoder: <the alphabet's bytes as data>>".
  std::string description() const;

  // The text of `bytes`; "" for no bytes.
  std::string encode(std::span<const uint8_t> bytes) const;
  // The bytes of `text`, or nullopt for bad input; "" decodes to no bytes.
  std::optional<Data> decode(std::string_view text) const;
  // decode() read as UTF-8 text; nullopt also when the bytes are not UTF-8.
  std::optional<std::string> decodeText(std::string_view text) const;

  // The error domain of set-up failures; each error's text says what failed.
  static constexpr const char* kErrorDomain = "kw.StringCodec";

 private:
  // Entries of values_ besides the values 0 to size - 1.
  static constexpr int32_t kUnmapped = -1;
  static constexpr int32_t kPadding = -2;
  static constexpr int32_t kIgnored = -3;

  StringCodec() = default;
  static StringCodec readyMade(std::string_view alphabet);
  static StringCodec padded(StringCodec codec);

  std::string alphabet_;               // value to character
  std::array<int32_t, 128> values_{};  // character to value or mark
  int bitsPerCharacter_ = 0;
  int charactersPerGroup_ = 0;  // characters of the fewest bytes that fill whole characters
  bool pads_ = false;
  std::optional<char> paddingCharacter_;
};

}  // namespace kw
