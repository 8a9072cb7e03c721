/*
 * Converts between bytes and text in ASCII alphabets whose size is a power of two from 2 to 128,
 * each character carrying shift_ bits. stringEncodingWithString checks the alphabet and builds the
 * reverse map from character to value. addDecodeSynonyms, ignoreCharacters and setPaddingChar then
 * add characters that decode as values, are skipped, or count as padding, and the named factories
 * combine these steps for hex, base32 and base64. encode and decode hand whole groups to bulk
 * helpers and finish bit by bit, and TAGBase16 and TAGBase64Encoder wrap the hex helpers and the
 * base64 encodings.
 */
#include "tagmanager/TAGDuzStringEncoding.h"

#include <numeric>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/text/BitGroups.h"
#include "platform/text/Hex.h"

namespace {

constexpr std::string_view kBinary = "01";
constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr std::string_view kHexSynonyms = "AaBbCcDdEeFf";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase32Hex = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// "o" and "O" read as zero, "i", "I", "l" and "L" as one, lower case as upper case.
constexpr std::string_view kCrockfordSynonyms =
    "0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Websafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isAscii(char c) {
  return static_cast<unsigned char>(c) < 128;
}

// Each caller tests isAscii before using this to index the reverse map.
size_t index(char c) {
  return static_cast<unsigned char>(c);
}

}  // namespace

std::optional<TAGDuzStringEncoding> TAGDuzStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
  for (char c : alphabet) {
    if (!isAscii(c)) return std::nullopt;
  }
  const size_t length = alphabet.size();
  // length & (length - 1) is zero only for powers of two, so 2, 4 up to 128 pass while 10 or 256
  // fail.
  if (length < 2 || length > 128 || (length & (length - 1)) != 0) return std::nullopt;

  TAGDuzStringEncoding encoding;
  encoding.reverseCharMap_.fill(kUnmapped);
  for (size_t i = 0; i < length; ++i) {
    int32_t& entry = encoding.reverseCharMap_[index(alphabet[i])];
    if (entry != kUnmapped) return std::nullopt;  // a repeated character
    entry = static_cast<int32_t>(i);
  }
  encoding.charMap_ = std::string(alphabet);
  while ((size_t{1} << encoding.shift_) < length) ++encoding.shift_;
  encoding.mask_ = (1 << encoding.shift_) - 1;
  // padLen_ is the number of characters in the shortest run that ends on a byte boundary: lcm(8,
  // 5) / 5 = 8 for base32, lcm(8, 6) / 6 = 4 for base64, and 2 for hex.
  encoding.padLen_ = std::lcm(8, encoding.shift_) / encoding.shift_;
  return encoding;
}

TAGDuzStringEncoding TAGDuzStringEncoding::binaryStringEncoding() {
  return *stringEncodingWithString(kBinary);
}

TAGDuzStringEncoding TAGDuzStringEncoding::hexStringEncoding() {
  TAGDuzStringEncoding encoding = *stringEncodingWithString(kHex);
  // Lower-case a to f decode as their upper-case letters, while encode still writes upper case.
  encoding.addDecodeSynonyms(kHexSynonyms);
  return encoding;
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base32StringEncoding() {
  TAGDuzStringEncoding encoding = *stringEncodingWithString(kBase32);
  encoding.setPaddingChar('=');
  encoding.setDoPad(true);
  return encoding;
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base32HexStringEncoding() {
  TAGDuzStringEncoding encoding = *stringEncodingWithString(kBase32Hex);
  encoding.setPaddingChar('=');
  encoding.setDoPad(true);
  return encoding;
}

TAGDuzStringEncoding TAGDuzStringEncoding::crockfordBase32StringEncoding() {
  TAGDuzStringEncoding encoding = *stringEncodingWithString(kCrockford);
  encoding.addDecodeSynonyms(kCrockfordSynonyms);
  return encoding;
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base64StringEncoding() {
  TAGDuzStringEncoding encoding = *stringEncodingWithString(kBase64);
  encoding.setPaddingChar('=');
  encoding.setDoPad(true);
  return encoding;
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding() {
  TAGDuzStringEncoding encoding = *stringEncodingWithString(kBase64Websafe);
  encoding.setPaddingChar('=');
  encoding.setDoPad(true);
  return encoding;
}

// A character that is already mapped sets the value taken by the unmapped characters after it, so
// in "AaBb" the "a" gets the value of "A"; characters before any mapped one stay unmapped.
void TAGDuzStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
  int32_t current = kUnmapped;
  for (char c : synonyms) {
    if (!isAscii(c)) continue;
    int32_t& entry = reverseCharMap_[index(c)];
    if (entry != kUnmapped) {
      current = entry;
    } else {
      entry = current;
    }
  }
}

// Decode skips these characters; a character that already has a value raises instead of being
// ignored.
void TAGDuzStringEncoding::ignoreCharacters(std::string_view characters) {
  for (char c : characters) {
    if (!isAscii(c)) continue;
    int32_t& entry = reverseCharMap_[index(c)];
    if (entry != kUnmapped)
      kw::raise("NSInternalInconsistencyException", "Character already mapped");
    entry = kIgnored;
  }
}

void TAGDuzStringEncoding::setPaddingChar(char paddingChar) {
  if (!isAscii(paddingChar)) {
    kw::raise("NSInvalidArgumentException", "Padding character is not ASCII");
  }
  paddingChar_ = paddingChar;
  reverseCharMap_[index(paddingChar)] = kPadding;
}

std::string TAGDuzStringEncoding::encode(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return std::string();
  const auto shift = static_cast<size_t>(shift_);
  // This is the number of characters the bits need, rounded up: one byte in base64 needs (8 + 5) /
  // 6 = 2, and padding rounds that up to a whole group of padLen_, which is 4.
  size_t length = (8 * bytes.size() + shift - 1) / shift;
  const bool pad = doPad_ && paddingChar_.has_value();
  if (pad) {
    const auto group = static_cast<size_t>(padLen_);
    length = (length + group - 1) / group * group;
  }
  // Characters past the bytes' own are padding.
  std::string out(length, paddingChar_.value_or('\0'));
  // Whole groups first, in one pass; the bit loop finishes the last partial group.
  size_t next = kw::encodeWholeGroups(bytes, shift_, charMap_, out.data());
  // The return value is taken as the count of bytes already encoded, each group of them filling 8
  // / shift characters per byte, so 3 bytes fill 4 base64 characters.
  char* write = out.data() + next * 8 / shift;
  uint32_t buffer = 0;  // the low `bits` bits are pending, most significant first
  size_t bits = 0;
  // For a lone 0xFF in base64, its 8 bits give (0xFF >> 2) & 63 = 63 ("/") and leave 2 bits of
  // value 3; the input is then exhausted, so 3 << 4 = 48 ("w") is written, and padding completes
  // "/w==".
  while (bits > 0 || next < bytes.size()) {
    if (bits < shift) {
      if (next < bytes.size()) {
        buffer = (buffer << 8) | bytes[next++];
        bits += 8;
      } else {
        // Input exhausted: the missing low bits are zeros.
        buffer <<= shift - bits;
        bits = shift;
      }
    }
    *write++ = charMap_[(buffer >> (bits - shift)) & static_cast<uint32_t>(mask_)];
    bits -= shift;
    // Dropping the bits already written keeps fewer than shift + 8 bits pending, well inside the
    // 32-bit buffer.
    buffer &= (uint32_t{1} << bits) - 1;
  }
  return out;
}

std::string TAGDuzStringEncoding::encodeString(std::string_view text) const {
  return encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<kw::Data> TAGDuzStringEncoding::decode(std::string_view text) const {
  // This is an upper bound that counts shift_ bits for every character, though padding and ignored
  // characters carry none; the buffer is trimmed at the end.
  kw::Data out(text.size() * static_cast<size_t>(shift_) / 8);
  // Whole groups of plain values first, in one pass; the character loop takes over at the
  // first group with anything else (padding, an ignored or unmapped character, one outside
  // ASCII) and for the last partial group.
  const size_t read = kw::decodeWholeGroups(text, shift_, reverseCharMap_, out.data());
  size_t written = read * static_cast<size_t>(shift_) / 8;
  uint32_t buffer = 0;
  int32_t bits = 0;
  bool sawPadding = false;
  // Every character counts, a NUL included: the text is not cut at the first one.
  for (char c : text.substr(read)) {
    if (!isAscii(c)) return std::nullopt;
    const int32_t entry = reverseCharMap_[index(c)];
    if (entry == kIgnored) continue;
    if (entry == kUnmapped) return std::nullopt;
    // Padding may only follow all values; any value after a padding character fails at the next
    // test.
    if (entry == kPadding) {
      sawPadding = true;
      continue;
    }
    if (sawPadding) return std::nullopt;
    buffer = (buffer << shift_) | static_cast<uint32_t>(entry);
    bits += shift_;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<uint8_t>(buffer >> bits);
      buffer &= (uint32_t{1} << bits) - 1;
    }
  }
  // In base64, "/w" leaves 4 zero bits and decodes to 0xFF, while "/x" leaves the value 1 and
  // fails.
  if (buffer != 0) return std::nullopt;  // leftover bits must all be zero
  out.resize(written);
  return out;
}

std::optional<std::string> TAGDuzStringEncoding::stringByDecoding(std::string_view text) const {
  std::optional<kw::Data> bytes = decode(text);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!kw::isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

std::string TAGDuzStringEncoding::description() const {
  const kw::Value alphabet(kw::Data(charMap_.begin(), charMap_.end()));
  return kw::format("<Base%d StringEncoder: %@>", 1 << shift_, alphabet);
}

std::string TAGBase16::encode(std::span<const uint8_t> bytes) {
  return kw::hexEncode(bytes, kw::LetterCase::Upper);
}

kw::Data TAGBase16::decode(std::string_view text) {
  // Each byte takes two characters, high digit first; an odd length, or a character that
  // hexDigitValue rejects, raises instead of returning.
  if (text.size() % 2 != 0) {
    kw::raise("IllegalArgumentException", "Purported base16 string has odd number of characters");
  }
  kw::Data out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(16 * byteFromChar(text[i]) + byteFromChar(text[i + 1])));
  }
  return out;
}

uint8_t TAGBase16::byteFromChar(char c) {
  const int value = kw::hexDigitValue(c);
  if (value < 0) kw::raise("IllegalArgumentException", "Purported base16 string has illegal char");
  return static_cast<uint8_t>(value);
}

namespace {

// This starts from a padded RFC 4648 encoding and turns padding off on request; decode never reads
// the padding setting, so the decoders accept text with or without "=" either way.
TAGDuzStringEncoding base64(bool webSafe, bool noPadding) {
  TAGDuzStringEncoding encoding = webSafe
                                      ? TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding()
                                      : TAGDuzStringEncoding::rfc4648Base64StringEncoding();
  encoding.setDoPad(!noPadding);
  return encoding;
}

}  // namespace

std::string TAGBase64Encoder::encode(std::span<const uint8_t> bytes, bool noPadding) {
  return base64(false, noPadding).encode(bytes);
}

std::string TAGBase64Encoder::encodeWebSafe(std::span<const uint8_t> bytes, bool noPadding) {
  return base64(true, noPadding).encode(bytes);
}

std::optional<kw::Data> TAGBase64Encoder::decode(std::string_view text, bool noPadding) {
  return base64(false, noPadding).decode(text);
}

std::optional<kw::Data> TAGBase64Encoder::decodeWebSafe(std::string_view text, bool noPadding) {
  return base64(true, noPadding).decode(text);
}
