/*
 * Wraps kw::StringCodec: factories pick an alphabet, set-up calls adjust padding, synonyms and
 * ignored characters, and encode and decode forward to the codec. Set-up failures that the codec
 * reports as a status are raised as exceptions carrying the codec's reason. TAGBase16 decodes
 * hexadecimal by hand, two digits at a time, raising on bad input. TAGBase64Encoder builds a fresh
 * base64 codec for every call, with padding set from its flag.
 */
#include "tagmanager/support/TAGDuzStringEncoding.h"

#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/text/Hex.h"

std::optional<TAGDuzStringEncoding> TAGDuzStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
  std::optional<kw::StringCodec> codec = kw::StringCodec::withAlphabet(alphabet);
  // An alphabet the codec rejects gives nullopt rather than raising.
  if (!codec) return std::nullopt;
  return TAGDuzStringEncoding(std::move(*codec));
}

TAGDuzStringEncoding TAGDuzStringEncoding::binaryStringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::binary());
}

TAGDuzStringEncoding TAGDuzStringEncoding::hexStringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::hex());
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base32StringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::base32());
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base32HexStringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::base32Hex());
}

TAGDuzStringEncoding TAGDuzStringEncoding::crockfordBase32StringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::crockfordBase32());
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base64StringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::base64());
}

TAGDuzStringEncoding TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding() {
  return TAGDuzStringEncoding(kw::StringCodec::base64URL());
}

void TAGDuzStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
  codec_.addDecodeSynonyms(synonyms);
}

void TAGDuzStringEncoding::ignoreCharacters(std::string_view characters) {
  const kw::Status ignored = codec_.ignoreCharacters(characters);
  if (!ignored.ok()) {
    kw::raise("NSInternalInconsistencyException", ignored.error().localizedDescription());
  }
}

void TAGDuzStringEncoding::setPaddingChar(char paddingChar) {
  const kw::Status set = codec_.setPaddingCharacter(paddingChar);
  if (!set.ok()) kw::raise("NSInvalidArgumentException", set.error().localizedDescription());
}

std::string TAGDuzStringEncoding::encode(std::span<const uint8_t> bytes) const {
  return codec_.encode(bytes);
}

std::string TAGDuzStringEncoding::encodeString(std::string_view text) const {
  // The text's bytes are reinterpreted as unsigned, not converted, so UTF-8 text encodes byte for
  // byte.
  return encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Every character counts, a NUL included: the text is not cut at the first one.
std::optional<kw::Data> TAGDuzStringEncoding::decode(std::string_view text) const {
  return codec_.decode(text);
}

// The codec's decodeText adds the UTF-8 check on top of decoding.
std::optional<std::string> TAGDuzStringEncoding::stringByDecoding(std::string_view text) const {
  return codec_.decodeText(text);
}

std::string TAGDuzStringEncoding::description() const {
  return codec_.description();
}

std::string TAGBase16::encode(std::span<const uint8_t> bytes) {
  return kw::hexEncode(bytes, kw::LetterCase::Upper);
}

kw::Data TAGBase16::decode(std::string_view text) {
  // Length is checked first, so an odd-length string raises this reason even when it also holds an
  // illegal character.
  if (text.size() % 2 != 0) {
    kw::raise("IllegalArgumentException", "Purported base16 string has odd number of characters");
  }
  kw::Data out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // High digit first: "1F" gives 16 * 1 + 15 = 31.
    out.push_back(static_cast<uint8_t>(16 * byteFromChar(text[i]) + byteFromChar(text[i + 1])));
  }
  return out;
}

uint8_t TAGBase16::byteFromChar(char c) {
  // A negative answer from hexDigitValue marks a character that is not a hex digit.
  const int value = kw::hexDigitValue(c);
  if (value < 0) kw::raise("IllegalArgumentException", "Purported base16 string has illegal char");
  return static_cast<uint8_t>(value);
}

namespace {

TAGDuzStringEncoding base64(bool webSafe, bool noPadding) {
  TAGDuzStringEncoding encoding = webSafe
                                      ? TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding()
                                      : TAGDuzStringEncoding::rfc4648Base64StringEncoding();
  // noPadding only changes the pad flag; the alphabet comes from the factory chosen by webSafe.
  encoding.setDoPad(!noPadding);
  return encoding;
}

}  // namespace

// A new codec per call, so no set-up is shared between calls or threads.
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
