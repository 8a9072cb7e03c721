// Response bodies as servers send them: the first byte picks the Content-Type, the rest is the
// body the transaction decodes.
#include <cstddef>
#include <cstdint>

#include "crashreporter/CLSWebClientTransaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTypes[] = {"application/json; charset=utf-8", "application/x-plist",
                                       "application/x-plist, application/json", "text/plain"};
  const auto type = CLSWebClientTransaction::contentTypeOf(std::string(kTypes[data[0] % 4]));
  kw::Data body(data + 1, data + size);
  auto decoded = CLSWebClientTransaction::decodeBody(body, type);
  (void)(decoded.ok() ? decoded.value().description() : decoded.error().description());
  return 0;
}
