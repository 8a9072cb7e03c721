// Mediation ping templates come from the ad server, and so does "qdata", one of their values.
// Input: a template, then (after a NUL) the qdata value. Filling must never look inside a
// value: the URL made with any qdata equals the URL made with a plain marker in its place and
// the marker then replaced by the value (escaped as the URL escapes it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ads/mediation/GADMUtilities.h"
#include "platform/text/PercentEncoding.h"

namespace {

constexpr std::string_view kMarker = "QDATAMARKERQ";

std::optional<std::string> fill(std::string_view templateText, const std::string& qdata) {
  return GADMUtilities::mediationURLFrom(templateText, "unit/fuzz", false, "alloc", "net", qdata,
                                         "1", "2", "4,0", "0,1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view templateText = input.substr(0, nul);
  const std::string qdata(nul == std::string_view::npos ? std::string_view()
                                                        : input.substr(nul + 1));
  if (templateText.find(kMarker) != std::string_view::npos) return 0;

  const std::optional<std::string> withValue = fill(templateText, qdata);
  const std::optional<std::string> withMarker = fill(templateText, std::string(kMarker));
  if (!withMarker) return 0;  // the template alone is no URL
  // The value as the filled URL carries it: bytes no URL holds escaped, all others kept.
  std::string escaped;
  for (char ch : qdata) {
    if (ch == '%' || kw::percentEncodeSetKeeps(kw::PercentEncodeSet::URLCharacters, ch)) {
      escaped.push_back(ch);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(ch);
      escaped += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  std::string expected = *withMarker;
  for (size_t at = expected.find(kMarker); at != std::string::npos;
       at = expected.find(kMarker, at + escaped.size())) {
    expected.replace(at, kMarker.size(), escaped);
  }
  // A value may make the text no URL (a stray "%"), never a different one.
  if (withValue && *withValue != expected) __builtin_trap();
  return 0;
}
