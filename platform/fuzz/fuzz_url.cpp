// URLs, queries and escapes arrive from ad creatives, servers and files: any bytes must parse
// to parts or be refused, parts must give a text that parses to the same parts, and decoding
// must take back what encoding made.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"
#include "platform/text/URLQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<kw::URLParts> parts = kw::parseURL(text)) {
    if (kw::parseURL(parts->text()) != parts) __builtin_trap();
    if (parts->query) kw::parseQueryItems(*parts->query, "&;");
    if (std::optional<std::string> resolved = kw::resolveURLReference("http://a/b/c/d;p?q", text)) {
      if (!kw::isValidURL(*resolved)) __builtin_trap();
    }
  }
  kw::percentDecode(text, {.plusAsBlank = true});
  for (kw::PercentEncodeSet set :
       {kw::PercentEncodeSet::Unreserved, kw::PercentEncodeSet::FormURLEncoded,
        kw::PercentEncodeSet::Path, kw::PercentEncodeSet::URLCharacters}) {
    const kw::PercentDecodeOptions options{
        .plusAsBlank = set == kw::PercentEncodeSet::FormURLEncoded, .refuseInvalidUTF8 = false};
    if (kw::percentDecode(kw::percentEncode(text, set), options) != text) __builtin_trap();
  }
  return 0;
}
