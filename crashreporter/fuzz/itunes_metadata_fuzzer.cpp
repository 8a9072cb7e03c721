// "iTunesMetadata.plist" beside the bundle comes from the store, or from whoever put it there.
// Any bytes must give either no dictionary or a conversion identifier, without a crash; a
// dictionary without a numeric "itemId" gives 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crashreporter/CLSConversion.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kw::Data bytes(data, data + size);
  const auto identifier = CLSConversionIdFromMetadata(bytes);
  auto read = kw::readPropertyList(bytes);
  const bool dictionary = read.ok() && read.value().isDictionary();
  if (identifier.has_value() != dictionary) std::abort();
  if (dictionary && !read.value()["itemId"].isNumber() && *identifier != 0) std::abort();
  return 0;
}
