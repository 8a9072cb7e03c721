// Process status texts, as the debugger check reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crashreporter/setup/CLSProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string status(reinterpret_cast<const char*>(data), size);
  (void)CLSProcessStatusShowsTracer(status.c_str());
  return 0;
}
