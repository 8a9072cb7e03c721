// Default containers shipped as JSON or property lists: any bytes give a resource of constant
// macros or the named "NotSupportedException", and every macro answers through a runtime.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/Exception.h"
#include "platform/foundation/PropertyList.h"
#include "tagmanager/resource/TAGSerialization.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/support/TAGLog.h"

namespace {

void evaluateAll(const TAGExpandedResourcePtr& resource) {
  if (!resource) __builtin_trap();
  const auto runtime = TAGRuntime::runtimeWithResource(resource, nullptr, nullptr, nullptr);
  for (const auto& [name, calls] : resource->macros()) {
    if (calls.size() != 1) __builtin_trap();  // keys of one dictionary are unique
    if (!runtime->evaluateMacroReference(name)) __builtin_trap();
  }
}

template <typename Make>
void tryMake(Make make) {
  try {
    evaluateAll(make());
  } catch (const kw::Exception& e) {
    if (e.name() != "NotSupportedException") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    TAGLog::setLogger(nullptr);
    return true;
  }();
  (void)quiet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tryMake([&] { return TAGSerialization::expandResourceFromData(bytes); });
  kw::Result<kw::Value> plist = kw::readPropertyList(bytes);
  if (plist && plist.value().isDictionary()) {
    tryMake([&] {
      return TAGSerialization::expandedResourceFromDeserializedObject(TAGMakeObject(plist.value()));
    });
  }
  return 0;
}
