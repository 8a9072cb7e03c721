// Encoded texts reach the value macros from containers: any text through every decoder must
// give bytes or nil, bytes must encode to a text that decodes back to them, and the base16
// decoder may only raise its named exception.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/Exception.h"
#include "tagmanager/support/TAGDuzStringEncoding.h"

namespace {

void decodeAndBack(const TAGDuzStringEncoding& encoding, std::string_view text) {
  encoding.stringByDecoding(text);
  std::optional<kw::Data> bytes = encoding.decode(text);
  if (!bytes) return;
  if (encoding.decode(encoding.encode(*bytes)) != bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto make :
       {TAGDuzStringEncoding::binaryStringEncoding, TAGDuzStringEncoding::hexStringEncoding,
        TAGDuzStringEncoding::rfc4648Base32StringEncoding,
        TAGDuzStringEncoding::rfc4648Base32HexStringEncoding,
        TAGDuzStringEncoding::crockfordBase32StringEncoding,
        TAGDuzStringEncoding::rfc4648Base64StringEncoding,
        TAGDuzStringEncoding::rfc4648Base64WebsafeStringEncoding}) {
    TAGDuzStringEncoding encoding = make();
    decodeAndBack(encoding, text);
    encoding.setDoPad(!encoding.doPad());
    decodeAndBack(encoding, text);
  }
  for (bool noPadding : {false, true}) {
    TAGBase64Encoder::decode(text, noPadding);
    TAGBase64Encoder::decodeWebSafe(text, noPadding);
  }
  try {
    const kw::Data bytes = TAGBase16::decode(text);
    if (TAGBase16::decode(TAGBase16::encode(bytes)) != bytes) __builtin_trap();
  } catch (const kw::Exception& exception) {
    if (exception.name() != "IllegalArgumentException") __builtin_trap();
  }
  // The text as an alphabet of its own: a codec or nil, and then a working one.
  if (std::optional<TAGDuzStringEncoding> own =
          TAGDuzStringEncoding::stringEncodingWithString(text)) {
    const kw::Data sample(text.begin(), text.end());
    if (own->decode(own->encode(sample)) != sample) __builtin_trap();
  }
  return 0;
}
