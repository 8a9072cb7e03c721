/*
 * Wraps a kw::StringCodec in instances that are always handed out through shared_ptr. Each factory
 * builds or picks a codec and passes it to shared(), which owns the new object. Both decode paths
 * first cut the text at its first NUL, then hand it to the codec. The set-up calls forward to the
 * codec: ignoreCharacters turns a failed status into a raised exception, and setPaddingChar drops
 * its status.
 */
#include "ads/core/DUZStringEncoding/GAD_DUZStringEncoding.h"

#include <utility>

#include "platform/foundation/Exception.h"

namespace {

// A decoded text ends at its first NUL, as a C string of it would; what follows counts only in
// having to be ASCII, as the whole text does. False when it is not.
bool endAtFirstNul(std::string_view& text) {
  // Example: "AB\0cd" becomes "AB", while "AB\0\xC3" fails because a byte after the NUL is above
  // 127.
  const size_t end = text.find('\0');
  if (end == std::string_view::npos) return true;
  // The loop starts at the NUL itself, which passes the check, so only the bytes after it can
  // fail.
  for (char c : text.substr(end)) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  text = text.substr(0, end);
  return true;
}

}  // namespace

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::shared(kw::StringCodec codec) {
  // The constructor is private, so std::make_shared cannot reach it, and the object is made with
  // new here instead.
  return std::shared_ptr<GAD_DUZStringEncoding>(new GAD_DUZStringEncoding(std::move(codec)));
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
  std::optional<kw::StringCodec> codec = kw::StringCodec::withAlphabet(alphabet);
  // withAlphabet gives no codec for an alphabet it rejects, and the caller then receives nullptr.
  if (!codec) return nullptr;
  return shared(std::move(*codec));
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::binaryStringEncoding() {
  return shared(kw::StringCodec::binary());
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::hexStringEncoding() {
  return shared(kw::StringCodec::hex());
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base32StringEncoding() {
  return shared(kw::StringCodec::base32());
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base32HexStringEncoding() {
  return shared(kw::StringCodec::base32Hex());
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::crockfordBase32StringEncoding() {
  return shared(kw::StringCodec::crockfordBase32());
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base64StringEncoding() {
  return shared(kw::StringCodec::base64());
}

std::shared_ptr<GAD_DUZStringEncoding> GAD_DUZStringEncoding::rfc4648Base64WebsafeStringEncoding() {
  return shared(kw::StringCodec::base64URL());
}

std::string GAD_DUZStringEncoding::encode(const kw::Data& data) const {
  return codec_.encode(data);
}

std::string GAD_DUZStringEncoding::encodeString(std::string_view text) const {
  // The text's bytes are encoded as they stand (UTF-8 or otherwise), with no NUL cut, unlike
  // decoding.
  return codec_.encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<kw::Data> GAD_DUZStringEncoding::decode(std::string_view text) const {
  // A tail after the NUL that is not ASCII fails here, before the codec sees anything.
  if (!endAtFirstNul(text)) return std::nullopt;
  return codec_.decode(text);
}

std::optional<std::string> GAD_DUZStringEncoding::stringByDecoding(std::string_view text) const {
  if (!endAtFirstNul(text)) return std::nullopt;
  return codec_.decodeText(text);
}

void GAD_DUZStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
  codec_.addDecodeSynonyms(synonyms);
}

void GAD_DUZStringEncoding::ignoreCharacters(std::string_view characters) {
  const kw::Status ignored = codec_.ignoreCharacters(characters);
  if (!ignored.ok()) {
    // The reason comes from the codec's own error description.
    kw::raise("NSInternalInconsistencyException", ignored.error().localizedDescription());
  }
}

void GAD_DUZStringEncoding::setPaddingChar(char c) {
  // A character outside ASCII has no place in the reverse map and is passed over.
  codec_.setPaddingCharacter(c).ignore();
}

std::string GAD_DUZStringEncoding::description() const {
  return codec_.description();
}
