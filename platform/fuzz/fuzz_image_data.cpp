// Pictures arrive from creatives' servers (an ad's "storePicture", a native ad's images): any bytes
// must decode to a whole image of the size its header claims, within the pixel and byte limits, or
// to nothing.
#include <cstddef>
#include <cstdint>

#include "platform/uikit/UIImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Data bytes(data, data + size);
  auto image = kw::UIImage::imageWithData(bytes);
  if (!image) return 0;
  if (bytes.size() > kw::UIImage::kMaxDataBytes) __builtin_trap();
  const uint64_t pixels = uint64_t{image->pixelWidth()} * image->pixelHeight();
  if (pixels == 0 || pixels > kw::UIImage::kMaxPixels) __builtin_trap();
  if (image->pixels().size() != pixels * 4) __builtin_trap();
  return 0;
}
