// Container resources come from the container server and from saved files: any bytes that
// parse as a resource must expand or be refused as invalid within the expansion's bounds, and
// whatever expands must evaluate every macro and one event within the evaluation's bounds,
// without an exception leaving the runtime.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/Clock.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/hits/TAGDispatcher.h"
#include "tagmanager/proto/TAGPExtensionRegistry.h"
#include "tagmanager/resource/TAGResourceUtil.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/support/TAGLog.h"

namespace {

using Arguments = TAGFunctionCallImplementation::Arguments;

// A small function whose value is its first argument's, or its id.
class EchoFunction : public TAGFunctionCallImplementation {
 public:
  EchoFunction(std::string id, KeySet required, bool cacheable)
      : TAGFunctionCallImplementation(std::move(id), std::move(required)), cacheable_(cacheable) {}
  bool isCacheable() const override { return cacheable_; }
  kw::Result<TAGPValuePtr> evaluate(const Arguments& arguments) override {
    for (const char* key : {"value", "arg0"}) {
      if (auto found = arguments.find(key); found != arguments.end()) return found->second;
    }
    if (instanceFunctionId() == "_throw") {
      return kw::Error::make("IllegalStateException", 0, "thrown");
    }
    return TAGTypes::defaultValue();
  }

 private:
  const bool cacheable_;
};

// The built-in tags may fire: they get a device root of their own in the program's temporary
// folder (in memory under the fuzz scripts, removed when the program exits), and time moves
// only by hand, so no timer of the pixel or analytics dispatchers ever sends a hit.
bool setUp() {
  kw::useTemporaryDeviceRoot();
  TAGLog::setLogger(nullptr);
  kw::Clock::install(std::make_shared<kw::ManualClock>());
  TAGDispatcher::instance()->setDispatchInterval(0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  TAGPResource resource;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!TAGPServingRoot::extensionRegistry().parseFromData(bytes, &resource)) return 0;
  TAGExpandedResourcePtr expanded;
  try {
    expanded = TAGResourceUtil::expandResource(resource);
  } catch (const kw::Exception& exception) {
    if (exception.name() != "InvalidResourceException") __builtin_trap();
    return 0;
  }
  std::shared_ptr<TAGRuntime> runtime =
      TAGRuntime::runtimeWithResource(expanded, TAGDataLayer::init(), nullptr, nullptr);
  // A tighter bound than a container's, so that an input of many costly macros still ends
  // quickly; the bound itself is what is exercised.
  runtime->setMaxFunctionExecutions(256);
  // Beside the built-in functions ("_c", "_eq" ...), a few of the test's own.
  runtime->addMacro(std::make_shared<EchoFunction>("_nc", EchoFunction::KeySet{}, false));
  runtime->addMacro(std::make_shared<EchoFunction>("_throw", EchoFunction::KeySet{}, false));
  runtime->addTrackingTag(std::make_shared<EchoFunction>("_tag", EchoFunction::KeySet{}, false));
  runtime->addTrackingTag(std::make_shared<EchoFunction>("_throw", EchoFunction::KeySet{}, false));
  for (const auto& [name, calls] : expanded->allMacros()) {
    if (!runtime->evaluateMacroReference(name)) __builtin_trap();
  }
  runtime->evaluateTags("duz.load");
  return 0;
}
