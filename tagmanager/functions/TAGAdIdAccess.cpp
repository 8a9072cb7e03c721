/*
 * Resolves, by name, the class that reads the advertising identifier, and forwards to it. load
 * stores the found class object in a leaked atomic, and the accessors read a snapshot of it,
 * answering "" and false when it is null.
 */
#include "tagmanager/functions/TAGAdIdAccess.h"

#include <atomic>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Singleton.h"

namespace {

// Read from any thread, also while the process exits, so it is never destroyed.
std::atomic<std::shared_ptr<TAGAdIdAccessing>>& keptAccessClass() {
  static auto* access = new std::atomic<std::shared_ptr<TAGAdIdAccessing>>();
  return *access;
}

[[maybe_unused]] const bool gAccessReset =
    kw::registerTestReset([] { keptAccessClass().store(nullptr); });

}  // namespace

void TAGAdIdAccess::load() {
  std::shared_ptr<TAGAdIdAccessing> access;
  // Both the lookup and the conformance check must succeed. Otherwise null is stored, replacing
  // any class kept by an earlier load.
  if (const kw::Class* found = kw::ClassRegistry::classNamed("TAGActualAdIdAccess")) {
    if (found->conformsToProtocol("TAGAdIdAccess")) {
      access = found->classObject<TAGAdIdAccessing>();
    }
  }
  keptAccessClass().store(std::move(access));
}

std::string TAGAdIdAccess::retrieveId() {
  const std::shared_ptr<TAGAdIdAccessing> access = keptAccessClass().load();
  return access ? access->retrieveId() : std::string();
}

bool TAGAdIdAccess::retrieveTrackingFlag() {
  const std::shared_ptr<TAGAdIdAccessing> access = keptAccessClass().load();
  return access && access->retrieveTrackingFlag();
}

std::shared_ptr<TAGAdIdAccessing> TAGAdIdAccess::accessClass() {
  return keptAccessClass().load();
}
