// Property lists and ".strings" files come from outside (state files, server answers, bundle
// resources): reading any bytes must end in a value or an error, and whatever was read must
// write back and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kw::parseStringsFile(bytes);
  kw::Result<kw::Value> value = kw::readPropertyList(bytes);
  if (!value.ok()) return 0;
  // Every value a reader produces has a binary form that reads back.
  kw::Result<kw::Data> binary =
      kw::writePropertyList(value.value(), kw::PropertyListFormat::Binary);
  if (!binary.ok()) __builtin_trap();
  if (!kw::readPropertyList(binary.value()).ok()) __builtin_trap();
  (void)kw::writePropertyList(value.value(), kw::PropertyListFormat::Xml);
  (void)value.value().description();
  return 0;
}
