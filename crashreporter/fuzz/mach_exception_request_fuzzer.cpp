// Exception requests as they arrive on the crash reporter's port: any bytes, any claimed size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crashreporter/capture/CLSMachException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alignas(8) uint8_t buffer[1052] = {};
  const size_t received = size < sizeof(buffer) ? size : sizeof(buffer);
  if (received < sizeof(kw::mach_msg_header_t)) return 0;
  memcpy(buffer, data, received);
  const auto* header = reinterpret_cast<const kw::mach_msg_header_t*>(buffer);
  CLSMachExceptionRequest parsed =
      CLSMachExceptionParseRequest(header, static_cast<kw::mach_msg_size_t>(received));
  if (parsed.codeCount > 2) abort();
  return 0;
}
