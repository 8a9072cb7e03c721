// Container server answers: any bytes the loader accepts as an answer are handed to a
// container's network callback. An answer that cannot be used (no resource after nothing, or
// a resource that fails expansion) must leave the container as it was: its values, its
// fingerprint and its saved file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGContainerLoadCallbacks.h"
#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/resource/TAGResourceUtil.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// One constant macro "greeting" = "base".
TAGPResource baseResource() {
  // Builds a key table (function, instance_name, value) and a value table ("_c", "greeting",
  // "base"). Property i pairs key i with value i, giving the constant macro its three fields.
  TAGPResource resource;
  for (const char* key : {"function", "instance_name", "value"}) resource.add_key(key);
  // Function ids are stored as function_id, and every other type as string.
  auto addValue = [&](TAGPValue::Type type, const std::string& text) {
    TAGPValue* value = resource.add_value();
    value->set_type(type);
    if (type == TAGPValue::FunctionId) {
      value->set_function_id(text);
    } else {
      value->set_string(text);
    }
  };
  addValue(TAGPValue::FunctionId, "_c");
  addValue(TAGPValue::String, "greeting");
  addValue(TAGPValue::String, "base");
  TAGPFunctionCall* macro = resource.add_macro();
  macro->set_function(0);
  for (int i = 0; i < 3; ++i) {
    TAGPProperty* property = resource.add_property();
    property->set_key(i);
    property->set_value(i);
    macro->add_property(i);
  }
  return resource;
}

// Counts save requests in saves. A container-file load answers with baseResource, so "greeting"
// reads "base" unless a usable answer replaces it.
class MemoryStorage final : public TAGResourceStorage {
 public:
  void loadResourceFromDiskInBackground() override {}
  void saveResourceToDiskInBackground(int64_t, TAGSupplementedResourceParts) override { ++saves; }
  std::optional<TAGPResource> loadResourceFromContainerFile(const std::string&) override {
    return baseResource();
  }
  TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(const std::string&) override {
    return nullptr;
  }
  TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(const std::string&) override {
    return nullptr;
  }
  TAGDiskLoadCallbackPtr loadCallback() const override { return callback; }
  void setLoadCallback(TAGDiskLoadCallbackPtr c) override { callback = std::move(c); }
  TAGDiskLoadCallbackPtr callback;
  int saves = 0;
};

// Never schedules a delayed load, so only the network callback invoked below delivers an answer.
class QuietScheduler final : public TAGResourceLoaderScheduler {
 public:
  QuietScheduler() : TAGResourceLoaderScheduler("KW-FUZZ") {}
  void loadAfterDelay(double, const std::optional<std::string>&) override {}
  void close() override {}
};

bool expands(const TAGPResource& resource) {
  try {
    TAGResourceUtil::expandResource(resource);
    return true;
  } catch (const kw::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    TAGLog::setLogger(nullptr);
    return true;
  }();
  (void)quiet;
  TAGPSupplementedResource answer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Bytes that do not parse as a supplemented resource are skipped.
  if (!TAGPServingRoot::extensionRegistry().parseFromData(bytes, &answer)) return 0;

  auto storage = std::make_shared<MemoryStorage>();
  auto container = TAGContainer::initWithId("KW-FUZZ", nullptr, storage);
  auto scheduler = std::make_shared<QuietScheduler>();
  container->loadWithCallback(nullptr, scheduler);
  // The network callback that loadWithCallback handed to the scheduler. Calling it stands in for a
  // server reply carrying the parsed answer.
  const auto network = scheduler->loadCallback();
  network->onSuccess(TAGNetworkLoadCallback::prepare(
      std::make_shared<const TAGPSupplementedResource>(answer), "KW-FUZZ", size));

  // Usability is judged apart from the container: a resource must be present and expand without an
  // exception.
  const bool usable = answer.has_resource() && expands(answer.resource());
  if (!usable) {
    if (container->stringForKey("greeting") != "base") __builtin_trap();
    if (storage->saves != 0) __builtin_trap();
    if (!container->isDefault()) __builtin_trap();
    // The container's lock is held while its last loaded resource is read.
    kw::RecursiveMutexLock lock(container->lock());
    if (container->lastLoadedSupplementedResource().fingerprint) __builtin_trap();
  } else if (storage->saves != 1) {
    __builtin_trap();
  }
  // The container is closed before the next input builds a fresh one.
  container->close();
  return 0;
}
