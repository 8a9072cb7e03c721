// The heads of HTTP answers come from the network: feed arbitrary bytes, split into lines as
// the transfer hands them over, and check what the parser keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net/URLConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kw::HTTPResponseHeadParser parser;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    end = end == std::string_view::npos ? input.size() : end + 1;
    if (parser.feed(input.substr(start, end - start))) {
      const int64_t status = parser.response().statusCode;
      if (status < 0 || status > 999) abort();
    }
    start = end;
  }
  return 0;
}
