// The adapter registry: which registered classes are mediation adapters, and the one way an
// adapter object is made.
//
// A class is an adapter class when it or one of its superclasses declares the protocol
// "GADMAdNetworkAdapter"; it implements the current API when its instances answer
// "getBannerWithSize:". Classes that declare the protocol without it are adapters of the old
// API: listed by the scan, never made. makeAdapter uses only the factory of a class that passes
// both checks, so a name in a server's response can never make anything else.
//
// The scan runs once per process (resetForTesting starts it again) and may run on any thread;
// its result is immutable. Adapters are made on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ads/core/seams/GADMAdNetworkAdapter.h"
#include "platform/foundation/ClassRegistry.h"

class GADMAdapterRegistry {
 public:
  static constexpr const char* kAdapterProtocol = "GADMAdNetworkAdapter";
  static constexpr const char* kCurrentAPISelector = "getBannerWithSize:";

  // The names of every adapter class (subclasses listed under their own names), or nullopt
  // when there is none. Computed once.
  static std::optional<std::set<std::string>> availableAdapterNames();
  static void resetForTesting();

  static bool classIsAdapterClass(const kw::Class* cls);
  static bool classImplementsCurrentAdapterAPI(const kw::Class* cls);

  // A new adapter of `cls`, or nullptr unless `cls` passes both checks and gave a factory.
  static std::shared_ptr<GADMAdNetworkAdapter> makeAdapter(const kw::Class* cls);
  // The class side of `cls` (its own or its nearest superclass's), or nullptr.
  static std::shared_ptr<GADMAdNetworkAdapterClass> classSide(const kw::Class* cls);
};
