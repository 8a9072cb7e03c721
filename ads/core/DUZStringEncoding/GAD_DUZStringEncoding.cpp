#include "ads/core/DUZStringEncoding/GAD_DUZStringEncoding.h"

#include <numeric>

#include "platform/foundation/Exception.h"
#include "platform/text/BitGroups.h"

namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

std::shared_ptr<GAD_DUZStringEncoding> padded(std::shared_ptr<GAD_DUZStringEncoding> encoding) {
  encoding->setPaddingChar('=');
  encoding->setDoPad(true);
  return encoding;
}

}  // namespace

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
  if (!isAscii(alphabet)) return nullptr;
  const size_t length = alphabet.size();
  if (length < 2 || length > 128 || (length & (length - 1)) != 0) return nullptr;
  std::shared_ptr<GAD_DUZStringEncoding> encoding(new GAD_DUZStringEncoding());
  encoding->reverseCharMap_.fill(kInvalid);
  for (size_t i = 0; i < length; ++i) {
    int32_t& entry = encoding->reverseCharMap_[static_cast<unsigned char>(alphabet[i])];
    if (entry != kInvalid) return nullptr;
    entry = static_cast<int32_t>(i);
  }
  encoding->charMap_ = std::string(alphabet);
  while ((size_t{1} << encoding->shift_) < length) ++encoding->shift_;
  encoding->mask_ = (1 << encoding->shift_) - 1;
  encoding->padLen_ = std::lcm(8, encoding->shift_) / encoding->shift_;
  return encoding;
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::binaryStringEncoding() {
  return stringEncodingWithString("01");
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::hexStringEncoding() {
  auto encoding = stringEncodingWithString("0123456789ABCDEF");
  encoding->addDecodeSynonyms("AaBbCcDdEeFf");
  return encoding;
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base32StringEncoding() {
  return padded(stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base32HexStringEncoding() {
  return padded(stringEncodingWithString("0123456789ABCDEFGHIJKLMNOPQRSTUV"));
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::crockfordBase32StringEncoding() {
  auto encoding = stringEncodingWithString("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
  encoding->addDecodeSynonyms("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz");
  return encoding;
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base64StringEncoding() {
  return padded(
      stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base64WebsafeStringEncoding() {
  return padded(
      stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}

std::string GAD_DUZStringEncoding::encode(const kw::Data& data) const {
  if (data.empty()) return "";
  const size_t bits = data.size() * 8;
  size_t length = (bits + shift_ - 1) / shift_;
  if (doPad_) length = (length + padLen_ - 1) / padLen_ * padLen_;
  // Characters past the data's own are padding.
  std::string out(length, paddingChar_);
  // Whole groups first, in one pass; the bit loop finishes the last partial group.
  size_t next = kw::encodeWholeGroups(data, shift_, charMap_, out.data());
  char* write = out.data() + next * 8 / static_cast<size_t>(shift_);
  uint32_t buffer = 0;
  int available = 0;
  while (available > 0 || next < data.size()) {
    if (available < shift_) {
      if (next < data.size()) {
        buffer = (buffer << 8) | data[next++];
        available += 8;
      } else {
        // Zero bits fill the last character.
        buffer <<= shift_ - available;
        available = shift_;
      }
    }
    available -= shift_;
    *write++ = charMap_[(buffer >> available) & static_cast<uint32_t>(mask_)];
    buffer &= (1u << available) - 1;  // keep only the bits not yet written
  }
  return out;
}

std::string GAD_DUZStringEncoding::encodeString(std::string_view text) const {
  return encode(kw::Data(text.begin(), text.end()));
}

std::optional<kw::Data> GAD_DUZStringEncoding::decode(std::string_view text) const {
  // The text ends at its first NUL, as a C string of it would; what follows counts only in
  // having to be ASCII, as the whole text does.
  if (const size_t end = text.find('\0'); end != std::string_view::npos) {
    if (!isAscii(text.substr(end))) return std::nullopt;
    text = text.substr(0, end);
  }
  kw::Data out(text.size() * static_cast<size_t>(shift_) / 8);
  // Whole groups of plain values first, in one pass; the character loop takes over at the
  // first group with anything else (padding, an ignored or invalid character) and for the
  // last partial group.
  const size_t read = kw::decodeWholeGroups(text, shift_, reverseCharMap_, out.data());
  size_t written = read * static_cast<size_t>(shift_) / 8;
  uint32_t buffer = 0;
  int held = 0;
  bool paddingSeen = false;
  for (char c : text.substr(read)) {
    if (static_cast<unsigned char>(c) > 127) return std::nullopt;
    const int32_t value = reverseCharMap_[static_cast<unsigned char>(c)];
    if (value == kIgnored) continue;
    if (value == kInvalid) return std::nullopt;
    if (value == kPadding) {
      paddingSeen = true;
      continue;
    }
    if (paddingSeen) return std::nullopt;
    buffer = (buffer << shift_) | static_cast<uint32_t>(value);
    held += shift_;
    if (held >= 8) {
      held -= 8;
      out[written++] = static_cast<uint8_t>(buffer >> held);
      buffer &= (1u << held) - 1;
    }
  }
  if (buffer != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> GAD_DUZStringEncoding::stringByDecoding(std::string_view text) const {
  std::optional<kw::Data> bytes = decode(text);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!kw::isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

void GAD_DUZStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
  int32_t target = kInvalid;
  for (char c : synonyms) {
    if (static_cast<unsigned char>(c) > 127) continue;
    int32_t& entry = reverseCharMap_[static_cast<unsigned char>(c)];
    if (entry != kInvalid) {
      target = entry;
    } else if (target != kInvalid) {
      entry = target;
    }
  }
}

void GAD_DUZStringEncoding::ignoreCharacters(std::string_view characters) {
  for (char c : characters) {
    if (static_cast<unsigned char>(c) > 127) continue;
    int32_t& entry = reverseCharMap_[static_cast<unsigned char>(c)];
    if (entry != kInvalid)
      kw::raise("NSInternalInconsistencyException", "Character already mapped");
    entry = kIgnored;
  }
}

void GAD_DUZStringEncoding::setPaddingChar(char c) {
  if (static_cast<unsigned char>(c) > 127) return;
  paddingChar_ = c;
  reverseCharMap_[static_cast<unsigned char>(c)] = kPadding;
}

std::string GAD_DUZStringEncoding::description() const {
  kw::Data alphabet(charMap_.begin(), charMap_.end());
  return "<Base" + std::to_string(charMap_.size()) +
         " StringEncoder: " + kw::Value(std::move(alphabet)).description() + ">";
}
