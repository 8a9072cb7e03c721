// TAGAdIdAccess: how the tag manager's macros read the advertising identifier and the tracking
// flag without depending on the class that reads the platform's manager. Its load finds the
// class named "TAGActualAdIdAccess" in the class registry and keeps its class side only when
// the class declares the protocol "TAGAdIdAccess" (itself or through a superclass); without
// one the answers are "" and false. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/adsupport/TAGAdIdAccessing.h"

class TAGAdIdAccess {
 public:
  TAGAdIdAccess() = delete;

  // The class's load: looks the access class up by name and keeps it when it conforms.
  static void load();
  // The kept access class's identifier, or "" without one.
  static std::string retrieveId();
  // The kept access class's tracking flag, or false without one.
  static bool retrieveTrackingFlag();

  // The kept access class, or null.
  static std::shared_ptr<TAGAdIdAccessing> accessClass();
};
