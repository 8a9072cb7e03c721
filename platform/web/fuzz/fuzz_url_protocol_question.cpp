// Questions from the engine's web processes (pages may control them) about which requests a URL
// protocol answers: any bytes give a request or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/web/engine/URLProtocolRouter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto request = kw::web::URLProtocolRouter::parseQuestion(line)) {
    (void)request->valueForHTTPHeaderField("Referer");
    (void)kw::web::urlScheme(request->url);
  }
  return 0;
}
