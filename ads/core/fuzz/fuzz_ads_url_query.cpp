// URLs of clicks and pings come from ad responses. Query reading must take any URL, and
// appended pairs must land before the fragment and before "&adurl=", which keep their text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ads/core/util/GADURLUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  (void)gad_parameterValueForKey(url, "adurl");
  (void)gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, true);
  (void)gad_impressionTicket(url);
  (void)gad_isXFPURL(url);

  const std::optional<std::string> appended =
      gad_appendQueryParameters(url, kw::dict({{"zzfz", "v#&adurl=?"}, {"aafz", ""}}));
  if (!appended) return 0;
  // The original's fragment, or its "&adurl=" tail, ends the new text unchanged.
  const size_t fragment = url.find('#');
  const size_t marker = url.substr(0, fragment).find("&adurl=");
  const size_t cut = marker != std::string_view::npos ? marker : fragment;
  const std::string_view tail = cut == std::string_view::npos ? "" : url.substr(cut);
  const std::string_view head = url.substr(0, url.size() - tail.size());
  if (!std::string_view(*appended).ends_with(tail)) __builtin_trap();
  if (!std::string_view(*appended).starts_with(head)) __builtin_trap();
  // The pairs stand between them: after the head, before the tail, before any "#".
  const std::string_view added =
      std::string_view(*appended).substr(head.size(), appended->size() - head.size() - tail.size());
  if (added.find('#') != std::string_view::npos) __builtin_trap();
  if (added.find("aafz") == std::string_view::npos ||
      added.find("zzfz=v%23%26adurl%3D%3F") == std::string_view::npos) {
    __builtin_trap();
  }
  return 0;
}
