/*
 * Converts bytes to text and back over a power-of-two ASCII alphabet, with every character
 * carrying the same number of bits. withAlphabet fills a 128-entry table from each character to
 * its value. Synonyms, ignored characters and padding then mark further entries, and the
 * ready-made codecs are combinations of these. Both encode and decode hand whole groups to the
 * BitGroups routines and finish with a bit loop that starts at a group boundary.
 */
#include "platform/text/StringCodec.h"

#include <numeric>
#include <utility>

#include "platform/text/BitGroups.h"

namespace kw {
namespace {

constexpr std::string_view kBinary = "01";
constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr std::string_view kHexSynonyms = "AaBbCcDdEeFf";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase32Hex = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kCrockfordSynonyms =
    "0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64URL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isAscii(char c) {
  return static_cast<unsigned char>(c) < 128;
}

size_t index(char c) {
  return static_cast<unsigned char>(c);
}

}  // namespace

std::optional<StringCodec> StringCodec::withAlphabet(std::string_view alphabet) {
  for (char c : alphabet) {
    if (!isAscii(c)) return std::nullopt;
  }
  const size_t size = alphabet.size();
  // size & (size - 1) is zero only for powers of two: 64 & 63 is 0, but 48 & 47 is 32.
  if (size < 2 || size > 128 || (size & (size - 1)) != 0) return std::nullopt;
  StringCodec codec;
  codec.values_.fill(kUnmapped);
  for (size_t i = 0; i < size; ++i) {
    int32_t& entry = codec.values_[index(alphabet[i])];
    if (entry != kUnmapped) return std::nullopt;  // a repeated character
    entry = static_cast<int32_t>(i);
  }
  codec.alphabet_ = std::string(alphabet);
  while ((size_t{1} << codec.bitsPerCharacter_) < size) ++codec.bitsPerCharacter_;
  // A group holds lcm(8, width) bits: for Base32 that is 40 bits in 8 characters, and for Base64
  // 24 bits in 4 characters.
  codec.charactersPerGroup_ = std::lcm(8, codec.bitsPerCharacter_) / codec.bitsPerCharacter_;
  return codec;
}

StringCodec StringCodec::readyMade(std::string_view alphabet) {
  // It is called only with this file's constant alphabets, each of which passes withAlphabet.
  return *withAlphabet(alphabet);
}

StringCodec StringCodec::padded(StringCodec codec) {
  // setPaddingCharacter fails only for a non-ASCII character, so its Status can be dropped here.
  codec.setPaddingCharacter('=').ignore();  // ASCII
  codec.setPads(true);
  return codec;
}

StringCodec StringCodec::binary() {
  return readyMade(kBinary);
}

StringCodec StringCodec::hex() {
  StringCodec codec = readyMade(kHex);
  codec.addDecodeSynonyms(kHexSynonyms);
  return codec;
}

StringCodec StringCodec::base32() {
  return padded(readyMade(kBase32));
}

StringCodec StringCodec::base32Hex() {
  return padded(readyMade(kBase32Hex));
}

StringCodec StringCodec::crockfordBase32() {
  StringCodec codec = readyMade(kCrockford);
  codec.addDecodeSynonyms(kCrockfordSynonyms);
  return codec;
}

StringCodec StringCodec::base64() {
  return padded(readyMade(kBase64));
}

StringCodec StringCodec::base64URL() {
  return padded(readyMade(kBase64URL));
}

void StringCodec::addDecodeSynonyms(std::string_view synonyms) {
  // Each mapped character becomes the current value, and each unmapped character after it takes
  // that value: in "AaBb", "a" gets 10 and "b" gets 11.
  int32_t current = kUnmapped;
  for (char c : synonyms) {
    if (!isAscii(c)) continue;
    int32_t& entry = values_[index(c)];
    if (entry != kUnmapped) {
      current = entry;
    } else {
      entry = current;
    }
  }
}

Status StringCodec::ignoreCharacters(std::string_view characters) {
  for (char c : characters) {
    if (!isAscii(c)) continue;
    int32_t& entry = values_[index(c)];
    // Any characters before the refused one remain marked as ignored.
    if (entry != kUnmapped) return Error::make(kErrorDomain, 1, "Character already mapped");
    entry = kIgnored;
  }
  return Status::success();
}

Status StringCodec::setPaddingCharacter(char c) {
  if (!isAscii(c)) return Error::make(kErrorDomain, 2, "Padding character is not ASCII");
  paddingCharacter_ = c;
  values_[index(c)] = kPadding;
  return Status::success();
}

std::string StringCodec::encode(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return std::string();
  const auto shift = static_cast<size_t>(bitsPerCharacter_);
  // For example, 5 bytes in Base64 are 40 bits; rounding up gives 7 characters, and padding to a
  // group of 4 makes 8.
  size_t length = (8 * bytes.size() + shift - 1) / shift;
  if (pads_ && paddingCharacter_) {
    const auto group = static_cast<size_t>(charactersPerGroup_);
    length = (length + group - 1) / group * group;
  }
  // Characters past the bytes' own are padding.
  std::string out(length, paddingCharacter_.value_or('\0'));
  // Whole groups first, in one pass; the bit loop finishes the last partial group.
  size_t next = encodeWholeGroups(bytes, bitsPerCharacter_, alphabet_, out.data());
  // Only whole groups are read, so this count divides evenly: 3 bytes become 4 Base64 characters.
  char* write = out.data() + next * 8 / shift;
  const uint32_t mask = (uint32_t{1} << shift) - 1;
  uint32_t buffer = 0;  // the low `bits` bits are pending, most significant first
  size_t bits = 0;
  // With 5 bytes in Base64, the loop starts at byte 3 with 16 bits left and writes three
  // characters of 6, 6 and 4 bits, the last filled out with two zero bits; the eighth character
  // stays padding.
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
    bits -= shift;
    *write++ = alphabet_[(buffer >> bits) & mask];
    buffer &= (uint32_t{1} << bits) - 1;
  }
  return out;
}

std::optional<Data> StringCodec::decode(std::string_view text) const {
  const auto shift = static_cast<size_t>(bitsPerCharacter_);
  // This is an upper bound, because padding and ignored characters count here but add no bytes.
  Data out(text.size() * shift / 8);
  // Whole groups of plain values first, in one pass; the character loop takes over at the
  // first group with anything else (padding, an ignored or unmapped character, one outside
  // ASCII) and for the last partial group.
  const size_t read = decodeWholeGroups(text, bitsPerCharacter_, values_, out.data());
  size_t written = read * shift / 8;
  uint32_t buffer = 0;
  size_t bits = 0;
  bool sawPadding = false;
  // For example, with "QUE=" in Base64: Q and U give 12 bits, which emit 0x41 and leave 4 bits. E
  // emits another 0x41 and leaves 2 zero bits, and "=" is padding.
  for (char c : text.substr(read)) {
    if (!isAscii(c)) return std::nullopt;
    const int32_t entry = values_[index(c)];
    if (entry == kIgnored) continue;
    if (entry == kUnmapped) return std::nullopt;
    if (entry == kPadding) {
      sawPadding = true;
      continue;
    }
    // After padding, only further padding or ignored characters may follow.
    if (sawPadding) return std::nullopt;
    buffer = (buffer << shift) | static_cast<uint32_t>(entry);
    bits += shift;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<uint8_t>(buffer >> bits);
      buffer &= (uint32_t{1} << bits) - 1;
    }
  }
  // For example, "QUF=" leaves the bits 01, which no encode output could hold.
  if (buffer != 0) return std::nullopt;  // leftover bits must all be zero
  out.resize(written);
  return out;
}

std::optional<std::string> StringCodec::decodeText(std::string_view text) const {
  std::optional<Data> bytes = decode(text);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

std::string StringCodec::description() const {
  // The base is the alphabet size, for example Base16 for hex.
  const Value alphabet(Data(alphabet_.begin(), alphabet_.end()));
  return "<Base" + std::to_string(alphabet_.size()) + " StringEncoder: " + alphabet.description() +
         ">";
}

}  // namespace kw
