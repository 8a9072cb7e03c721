#include "platform/text/Base64.h"

#include "platform/text/StringCodec.h"

namespace kw {
namespace {

const StringCodec& base64Codec() {
  static const StringCodec codec = StringCodec::base64();
  return codec;
}

const StringCodec& base64URLCodec() {
  static const StringCodec codec = [] {
    StringCodec unpadded = StringCodec::base64URL();
    unpadded.setPads(false);
    return unpadded;
  }();
  return codec;
}

// The padding characters at the end of `text`.
size_t paddingAtTheEnd(std::string_view text) {
  return text.size() - (text.find_last_not_of('=') + 1);
}

}  // namespace

std::string base64Encode(const Data& bytes) {
  return base64Codec().encode(bytes);
}

std::string base64URLEncode(const Data& bytes) {
  return base64URLCodec().encode(bytes);
}

std::optional<Data> base64Decode(std::string_view text) {
  // Whole groups, padding only at the end of the last one and at most two characters of it (the
  // codec refuses a value after padding).
  if (text.size() % 4 != 0 || paddingAtTheEnd(text) > 2) return std::nullopt;
  if (text.empty()) return Data();
  const std::string_view body = text.substr(0, text.size() - 4);
  if (body.find('=') != std::string_view::npos) return std::nullopt;
  // Strict about the shape, lenient about the bits that padding drops: the last group is read
  // with those bits cleared.
  std::string last(text.substr(body.size()));
  if (const size_t padding = paddingAtTheEnd(last); padding > 0) {
    const std::string& alphabet = base64Codec().alphabet();
    const size_t at = alphabet.find(last[3 - padding]);
    if (at == std::string::npos) return std::nullopt;
    const size_t dropped = padding == 2 ? 15 : 3;  // 4 or 2 bits that end in no byte
    last[3 - padding] = alphabet[at & ~dropped];
  }
  std::optional<Data> bytes = base64Codec().decode(body);
  std::optional<Data> tail = base64Codec().decode(last);
  if (!bytes || !tail) return std::nullopt;
  bytes->insert(bytes->end(), tail->begin(), tail->end());
  return bytes;
}

}  // namespace kw
