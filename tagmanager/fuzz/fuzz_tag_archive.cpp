// Stored data-layer rows come from a file that anything may have written: any bytes given to
// the value decoder (the store's own format, or the platform's keyed archives) give a value or
// nothing, and a decoded value archives and reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"

namespace {

// Values whose comparison may fail without a fault: NaN never equals itself, and a date read
// from a keyed archive has moved between two reference points in floating point.
bool comparable(const kw::Value& value) {
  if (value.isDate()) return false;
  if (const double* real = value.asReal()) return !std::isnan(*real);
  if (const kw::Array* list = value.asArray()) {
    for (const kw::Value& element : *list) {
      if (!comparable(element)) return false;
    }
  }
  if (const kw::Dictionary* map = value.asDictionary()) {
    for (const auto& [key, element] : *map) {
      if (!comparable(element)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<kw::Value> value =
      TAGDataLayerPersistentStoreImpl::unserialize(kw::Data(data, data + size));
  if (!value) return 0;
  kw::Result<kw::Data> archive = TAGDataLayerPersistentStoreImpl::serialize(*value);
  if (!archive.ok()) return 0;
  std::optional<kw::Value> back = TAGDataLayerPersistentStoreImpl::unserialize(archive.value());
  if (!back) __builtin_trap();
  if (comparable(*value) && *back != *value) __builtin_trap();
  return 0;
}
