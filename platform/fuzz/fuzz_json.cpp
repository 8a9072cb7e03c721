// JSON arrives from ad servers, creatives and bundle files: reading any bytes must end in a
// value or an error, and a value read must write back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kw::Result<kw::Value> value = kw::parseJson(text, {.allowFragments = true});
  if (!value.ok()) return 0;
  for (bool pretty : {false, true}) {
    kw::Result<std::string> written =
        kw::writeJson(value.value(), {.pretty = pretty, .allowFragments = true});
    if (!written.ok()) __builtin_trap();
    kw::Result<kw::Value> again = kw::parseJson(written.value(), {.allowFragments = true});
    if (!again.ok() || !(again.value() == value.value())) __builtin_trap();
  }
  return 0;
}
