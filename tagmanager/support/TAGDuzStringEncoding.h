// TAGDuzStringEncoding: a table-driven codec between bytes and text over an alphabet of 2, 4,
// 8, 16, 32, 64 or 128 ASCII characters (base 2^n, n from 1 to 7), with optional padding,
// decode synonyms and ignored characters, and ready-made alphabets (binary, hex, the base32,
// base32hex, base64 and base64url alphabets of RFC 4648, Crockford's base32).
//
// Bad input to decode() is answered with nullopt: a character outside the alphabet, a data
// character after padding, non-zero bits left over at the end, non-ASCII text. Misuse of the
// set-up (ignoring a character that is already mapped, a padding character outside ASCII)
// raises a kw::Exception.
//
// The tag manager's face of the platform's kw::StringCodec, raising where the codec answers a
// failed set-up. A value type. Not thread-safe while being set up; encode() and decode() only
// read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Value.h"
#include "platform/text/StringCodec.h"

class TAGDuzStringEncoding {
 public:
  // A codec of `alphabet`, or nullopt when it is not pure ASCII, its length is not a power of
  // two from 2 to 128, or a character repeats. Padding starts off, with no padding character.
  static std::optional<TAGDuzStringEncoding> stringEncodingWithString(std::string_view alphabet);

  // Ready-made alphabets (see the table in the implementation).
  static TAGDuzStringEncoding binaryStringEncoding();
  static TAGDuzStringEncoding hexStringEncoding();
  static TAGDuzStringEncoding rfc4648Base32StringEncoding();
  static TAGDuzStringEncoding rfc4648Base32HexStringEncoding();
  static TAGDuzStringEncoding crockfordBase32StringEncoding();
  static TAGDuzStringEncoding rfc4648Base64StringEncoding();
  static TAGDuzStringEncoding rfc4648Base64WebsafeStringEncoding();

  // Extra characters that decode like existing ones: each group in `synonyms` begins with a
  // character already mapped and goes on with characters to decode like it ("AaBb").
  // Characters outside ASCII are skipped.
  void addDecodeSynonyms(std::string_view synonyms);
  // Characters that decoding skips. Raises "NSInternalInconsistencyException" ("Character
  // already mapped") for a character that already has a meaning. Characters outside ASCII
  // are skipped.
  void ignoreCharacters(std::string_view characters);

  bool doPad() const { return codec_.pads(); }
  void setDoPad(bool doPad) { codec_.setPads(doPad); }
  // Sets the padding character and maps it as padding. Raises "NSInvalidArgumentException"
  // for a character outside ASCII, which no table entry could hold.
  void setPaddingChar(char paddingChar);

  // The text of `bytes`, padded to whole groups when padding is on and a padding character is
  // set (padding with no character would put NULs in the text); "" for no bytes.
  std::string encode(std::span<const uint8_t> bytes) const;
  // encode() of the text's bytes.
  std::string encodeString(std::string_view text) const;
  // The bytes of `text`, or nullopt for bad input. "" decodes to no bytes.
  std::optional<kw::Data> decode(std::string_view text) const;
  // decode(), read as UTF-8 text; nullopt also when the bytes are not UTF-8.
  std::optional<std::string> stringByDecoding(std::string_view text) const;

  // "<Base<2^shift> StringEncoder: <alphabet bytes as data>>".
  std::string description() const;

 private:
  explicit TAGDuzStringEncoding(kw::StringCodec codec) : codec_(std::move(codec)) {}

  kw::StringCodec codec_;
};

// TAGBase16: upper-case hexadecimal, raising on bad input.
class TAGBase16 {
 public:
  TAGBase16() = delete;

  // Two upper-case digits per byte, high digit first; "" for no bytes.
  static std::string encode(std::span<const uint8_t> bytes);
  // The bytes of the digits (either case). Raises "IllegalArgumentException" with the reason
  // "Purported base16 string has odd number of characters" or "Purported base16 string has
  // illegal char".
  static kw::Data decode(std::string_view text);
  // The value of one digit; raises "IllegalArgumentException" ("Purported base16 string has
  // illegal char") for anything else.
  static uint8_t byteFromChar(char c);
};

// TAGBase64Encoder: base64 with the standard or web-safe alphabet, padded or not. Decoding
// accepts the text with or without padding either way.
class TAGBase64Encoder {
 public:
  TAGBase64Encoder() = delete;

  static std::string encode(std::span<const uint8_t> bytes, bool noPadding);
  static std::string encodeWebSafe(std::span<const uint8_t> bytes, bool noPadding);
  static std::optional<kw::Data> decode(std::string_view text, bool noPadding);
  static std::optional<kw::Data> decodeWebSafe(std::string_view text, bool noPadding);
};
