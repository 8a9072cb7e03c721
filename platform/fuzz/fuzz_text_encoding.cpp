// Files from outside (widget pages, strings files, state files) are decoded by their
// byte-order mark: any bytes must give valid UTF-8 when malformed parts are replaced, and text
// that decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<kw::DecodedText> replaced =
      kw::decodeWithByteOrderMark(bytes, kw::Malformed::Replace);
  if (!replaced || !kw::isValidUtf8(replaced->text)) __builtin_trap();
  if (std::optional<kw::DecodedText> strict = kw::decodeWithByteOrderMark(bytes)) {
    const kw::UnicodeEncoding encoding = strict->byteOrderMark.value_or(kw::UnicodeEncoding::UTF8);
    std::optional<std::string> again = kw::encodeFromUtf8(strict->text, encoding);
    const size_t markSize = strict->byteOrderMark ? kw::byteOrderMark(encoding).size() : 0;
    if (!again || *again != bytes.substr(markSize)) __builtin_trap();
  }
  const std::string sanitized = kw::sanitizedUtf8(bytes);
  if (!kw::isValidUtf8(sanitized) || kw::sanitizedUtf8(sanitized) != sanitized) __builtin_trap();
  return 0;
}
