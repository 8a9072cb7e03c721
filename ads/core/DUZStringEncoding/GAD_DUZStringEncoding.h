// GAD_DUZStringEncoding: bytes to text and back with an alphabet of 2, 4, 8, 16, 32, 64 or 128
// ASCII characters, each character carrying log2(size) bits, most significant bit first.
// Ready-made instances cover binary, hexadecimal, RFC 4648 base 32 (and its hex alphabet) and
// base 64 (standard and URL-safe), and Crockford's base 32.
//
// The ads core's face of the platform's kw::StringCodec: instances are shared, a decoded text
// ends at its first NUL, and a padding character outside ASCII is passed over.
//
// Set-up (synonyms, ignored characters, padding) happens before use; afterwards an instance
// is immutable and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Value.h"
#include "platform/text/StringCodec.h"

class GAD_DUZStringEncoding {
 public:
  // A new encoding of `alphabet`, or nullptr when it is not ASCII, its length is not a power of
  // two from 2 to 128, or a character repeats. Padding is off.
  static std::shared_ptr<GAD_DUZStringEncoding> stringEncodingWithString(std::string_view alphabet);

  static std::shared_ptr<GAD_DUZStringEncoding> binaryStringEncoding();
  static std::shared_ptr<GAD_DUZStringEncoding> hexStringEncoding();
  static std::shared_ptr<GAD_DUZStringEncoding> rfc4648Base32StringEncoding();
  static std::shared_ptr<GAD_DUZStringEncoding> rfc4648Base32HexStringEncoding();
  static std::shared_ptr<GAD_DUZStringEncoding> crockfordBase32StringEncoding();
  static std::shared_ptr<GAD_DUZStringEncoding> rfc4648Base64StringEncoding();
  static std::shared_ptr<GAD_DUZStringEncoding> rfc4648Base64WebsafeStringEncoding();

  // The text of `data`; with padding on and a padding character, filled up to whole groups.
  std::string encode(const kw::Data& data) const;
  std::string encodeString(std::string_view text) const;
  // The bytes of `text`, or nullopt for a character outside the alphabet, its synonyms and
  // ignored characters, a value after padding, or leftover bits that are not zero.
  std::optional<kw::Data> decode(std::string_view text) const;
  // The decoded bytes as UTF-8 text; nullopt when decoding fails or they are not UTF-8.
  std::optional<std::string> stringByDecoding(std::string_view text) const;

  // Each character after an already mapped one decodes like it, until the next mapped one;
  // characters before the first mapped one stay unmapped.
  void addDecodeSynonyms(std::string_view synonyms);
  // Decoding skips these characters. Naming a mapped character raises the exception
  // "NSInternalInconsistencyException" with the reason "Character already mapped".
  void ignoreCharacters(std::string_view characters);
  // The padding character (it decodes as padding; an earlier one keeps its mark).
  void setPaddingChar(char c);
  bool doPad() const { return codec_.pads(); }
  void setDoPad(bool doPad) { codec_.setPads(doPad); }

  // "<Base<size> StringEncoder: <alphabet data>>".
  std::string description() const;

 private:
  explicit GAD_DUZStringEncoding(kw::StringCodec codec) : codec_(std::move(codec)) {}
  static std::shared_ptr<GAD_DUZStringEncoding> shared(kw::StringCodec codec);

  kw::StringCodec codec_;
};
