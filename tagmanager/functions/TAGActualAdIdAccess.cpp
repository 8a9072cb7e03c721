/*
 * Gives the tag manager the platform's advertising identifier and tracking flag. load looks up
 * "ASIdentifierManager" in the class registry and keeps its class object in a process-wide atomic.
 * The static accessors read that atomic, so calls made before load, or after a load that found
 * nothing, answer "" and false. ActualAdIdAccessClass exposes those statics through
 * TAGAdIdAccessing. registerTagManagerClasses registers it under "TAGActualAdIdAccess" together
 * with its superclass and a few container-format roots.
 */
#include "tagmanager/functions/TAGActualAdIdAccess.h"

#include <atomic>

#include "platform/adsupport/ASIdentifierManager.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Singleton.h"
#include "tagmanager/datalayer/TAGAutoEventTracking.h"
#include "tagmanager/functions/TAGAdIdAccess.h"
#include "tagmanager/proto/TAGPExtensionRegistry.h"

namespace {

// The manager kept by load(); read from any thread, also while the process exits, so it is
// never destroyed.
std::atomic<std::shared_ptr<ASIdentifierManager>>& keptManager() {
  // Allocated once and never deleted, so no destructor runs during static teardown.
  static auto* manager = new std::atomic<std::shared_ptr<ASIdentifierManager>>();
  return *manager;
}

// The test reset clears the kept manager, so a later test starts as if load had not run.
[[maybe_unused]] const bool gManagerReset =
    kw::registerTestReset([] { keptManager().store(nullptr); });

// A stateless forwarder. Every instance answers exactly what the statics answer from the kept
// manager at that moment.
class ActualAdIdAccessClass final : public TAGAdIdAccessing {
 public:
  std::string retrieveId() const override { return TAGActualAdIdAccess::retrieveId(); }
  bool retrieveTrackingFlag() const override { return TAGActualAdIdAccess::retrieveTrackingFlag(); }
};

}  // namespace

void TAGActualAdIdAccess::load() {
  std::shared_ptr<ASIdentifierManager> manager;
  if (const kw::Class* managerClass = kw::ClassRegistry::classNamed("ASIdentifierManager")) {
    manager = managerClass->classObject<ASIdentifierManager>();
  }
  // The stored value replaces any earlier one, so a load that finds no class clears the kept
  // manager.
  keptManager().store(std::move(manager));
}

std::string TAGActualAdIdAccess::retrieveId() {
  // The shared_ptr is copied out of the atomic, which keeps the manager alive for the call even if
  // load or a reset stores another value at the same time.
  const std::shared_ptr<ASIdentifierManager> manager = keptManager().load();
  return manager ? manager->advertisingIdentifier() : std::string();
}

bool TAGActualAdIdAccess::retrieveTrackingFlag() {
  const std::shared_ptr<ASIdentifierManager> manager = keptManager().load();
  return manager && manager->isAdvertisingTrackingEnabled();
}

std::shared_ptr<TAGAdIdAccessing> TAGActualAdIdAccess::classObject() {
  // One leaked instance serves every caller, so each call returns the same object.
  static const auto* object =
      new std::shared_ptr<TAGAdIdAccessing>(std::make_shared<ActualAdIdAccessClass>());
  return *object;
}

void registerTagManagerClasses() {
  // TAGActualAdIdAccess declares no protocol of its own. It conforms to "TAGAdIdAccess" only
  // through this superclass, and TAGAdIdAccess::load checks exactly that conformance.
  const bool first = kw::ClassRegistry::registerClass(
      kw::ClassDescription("TAGAdIdAccess")
          .superclass("NSObject")
          .protocols({"TAGAdIdAccess"})
          .classMethods({"load", "retrieveId", "retrieveTrackingFlag"})
          .load(&TAGAdIdAccess::load));
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("TAGActualAdIdAccess")
          .superclass("TAGAdIdAccess")
          .classMethods({"load", "retrieveId", "retrieveTrackingFlag"})
          .classObject<TAGAdIdAccessing>(TAGActualAdIdAccess::classObject())
          .load(&TAGActualAdIdAccess::load));
  // The container format's roots build their registries at load, so the serving-value
  // extension is known before any container is read.
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("TAGPTypeSystemRoot")
          .superclass("NSObject")
          .classMethods({"load", "extensionRegistry"})
          .load([] { (void)TAGPTypeSystemRoot::extensionRegistry(); }));
  kw::ClassRegistry::registerClass(kw::ClassDescription("TAGPServingRoot")
                                       .superclass("NSObject")
                                       .classMethods({"load", "extensionRegistry"})
                                       .load([] { (void)TAGPServingRoot::extensionRegistry(); }));
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("TAGPResourcewithmetadataRoot")
          .superclass("NSObject")
          .classMethods({"load", "extensionRegistry"})
          .load([] { (void)TAGPResourcewithmetadataRoot::extensionRegistry(); }));
  // The category's load, once per registration of the subsystem.
  if (first) {
    // This is gated on the value registerClass returned for "TAGAdIdAccess", so a repeated call
    // does not add the hook again.
    kw::ClassRegistry::addLoadHook("UIViewController(TAGAutoEventTracking)",
                                   &TAGAutoEventTracking::load);
  }
}
