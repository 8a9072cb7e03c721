// Widget pages come from anywhere: any bytes must decode to valid UTF-8 text and be searched
// for the Kernwell block without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fontengine/CydgetMarkers.h"
#include "fontengine/FileReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Data bytes(data, data + size);
  std::string text = fontengine::decodeText(bytes);
  if (!kw::isValidUtf8(text)) std::abort();
  fontengine::holdsKernwellBlock(text);
  return 0;
}
