// The Mach-O slice reader over arbitrary bytes: every slice and every load command it reports,
// with each field reader applied, must stay inside the input.
#include <cstddef>
#include <cstdint>

#include "crashreporter/setup/CLSMachO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seen = 0;
  CLSMachOEnumerateSlicesInBytes(data, size, [&](const CLSMachOSlice& found) {
    CLSMachOSlice slice = found;
    CLSMachOSliceEnumerateLoadCommands(&slice,
                                       [&](uint32_t type, uint32_t length, const uint8_t* c) {
                                         if (const uint8_t* uuid = CLSMachOGetUUID(c, length))
                                           seen += uuid[15];
                                         seen += CLSMachOGetEncrypted(c, length);
                                         seen += CLSMachOGetMinimumOSVersion(c, length).major;
                                         seen += CLSMachOGetSDKVersion(c, length).patch;
                                         seen += CLSMachOGetTextSegmentSize(type, c, length);
                                       });
    seen += CLSMachOSliceGetArchitectureName(slice)[0];
  });
  return seen == 0xdeadbeef ? 0 : 0;
}
