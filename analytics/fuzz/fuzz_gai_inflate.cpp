// Compressed bodies may come from outside: inflating arbitrary bytes either fails cleanly or
// gives data that compresses and inflates back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "analytics/GAICompressionUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool raw : {false, true}) {
    const auto inflated = GAICompressionUtil::gai_dataByInflatingBytes(data, size, raw);
    if (!inflated || inflated->empty()) continue;
    const auto again = GAICompressionUtil::gai_dataByGzippingData(*inflated);
    if (!again || GAICompressionUtil::gai_dataByInflatingData(*again) != *inflated) abort();
  }
  return 0;
}
