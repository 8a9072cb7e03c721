// Encoded texts arrive inside ad data. For every ready-made alphabet: decoding any text either
// fails or gives bytes whose encoding decodes to the same bytes again; encoding any bytes
// decodes back to them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ads/core/DUZStringEncoding/GAD_DUZStringEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kw::Data bytes(data, data + size);
  for (const auto& encoding :
       {GAD_DUZStringEncoding::binaryStringEncoding(), GAD_DUZStringEncoding::hexStringEncoding(),
        GAD_DUZStringEncoding::rfc4648Base32StringEncoding(),
        GAD_DUZStringEncoding::rfc4648Base32HexStringEncoding(),
        GAD_DUZStringEncoding::crockfordBase32StringEncoding(),
        GAD_DUZStringEncoding::rfc4648Base64StringEncoding(),
        GAD_DUZStringEncoding::rfc4648Base64WebsafeStringEncoding()}) {
    if (std::optional<kw::Data> decoded = encoding->decode(text)) {
      if (encoding->decode(encoding->encode(*decoded)) != decoded) __builtin_trap();
    }
    if (encoding->decode(encoding->encode(bytes)) != bytes) __builtin_trap();
    (void)encoding->stringByDecoding(text);
  }
  return 0;
}
