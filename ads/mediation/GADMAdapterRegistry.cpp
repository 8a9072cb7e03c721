/*
 * Caches the adapter-class scan in a function-local Scan guarded by its own mutex: the first
 * availableAdapterNames call walks the class registry, later calls return a copy of the stored
 * result, and resetForTesting clears it. makeAdapter and classSide only look at the class they are
 * given and take no lock.
 */
#include "ads/mediation/GADMAdapterRegistry.h"

#include <mutex>

#include "platform/foundation/Singleton.h"

namespace {

struct Scan {
  std::mutex mutex;
  bool done = false;
  std::optional<std::set<std::string>> names;
};

Scan& scan() {
  static Scan s;
  return s;
}

// Registers the reset with the platform's test-reset hook during static initialization, so each
// test reset forces a fresh scan.
[[maybe_unused]] const bool gScanReset =
    kw::registerTestReset([] { GADMAdapterRegistry::resetForTesting(); });

}  // namespace

std::optional<std::set<std::string>> GADMAdapterRegistry::availableAdapterNames() {
  Scan& s = scan();
  std::lock_guard lock(s.mutex);
  if (!s.done) {
    std::set<std::string> names;
    for (const kw::Class* cls : kw::ClassRegistry::classList()) {
      if (classIsAdapterClass(cls)) names.insert(cls->name());
    }
    // A scan that finds nothing leaves names as nullopt but still sets done, so a process with no
    // adapters is not scanned again until a reset.
    if (!names.empty()) s.names = std::move(names);
    s.done = true;
  }
  return s.names;
}

void GADMAdapterRegistry::resetForTesting() {
  Scan& s = scan();
  std::lock_guard lock(s.mutex);
  s.done = false;
  s.names.reset();
}

// The platform's superclass walks stop on a loop (A -> B -> A), which registration does not
// refuse; the scan must end all the same, as it holds its lock.
bool GADMAdapterRegistry::classIsAdapterClass(const kw::Class* cls) {
  return cls && cls->conformsToProtocol(kAdapterProtocol);
}

bool GADMAdapterRegistry::classImplementsCurrentAdapterAPI(const kw::Class* cls) {
  return cls && cls->instancesRespondToSelector(kCurrentAPISelector);
}

std::shared_ptr<GADMAdNetworkAdapter> GADMAdapterRegistry::makeAdapter(const kw::Class* cls) {
  // The API check runs first, then the protocol check; if either fails, nullptr is returned and
  // the class's factory is never called.
  if (!classImplementsCurrentAdapterAPI(cls) || !classIsAdapterClass(cls)) return nullptr;
  return cls->create<GADMAdNetworkAdapter>();
}

std::shared_ptr<GADMAdNetworkAdapterClass> GADMAdapterRegistry::classSide(const kw::Class* cls) {
  // Null in gives null out; otherwise the lookup may return a superclass's class side.
  return cls ? cls->nearestClassObject<GADMAdNetworkAdapterClass>() : nullptr;
}
