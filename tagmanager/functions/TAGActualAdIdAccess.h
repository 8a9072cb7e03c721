// TAGActualAdIdAccess: the tag manager's access to the platform's advertising identifier.
// Other subsystems find it only by its name "TAGActualAdIdAccess" in the class registry and
// use its class side through TAGAdIdAccessing, so that they work without it. Its load hook
// keeps the shared "ASIdentifierManager" when that class exists. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/adsupport/TAGAdIdAccessing.h"

class ASIdentifierManager;

class TAGActualAdIdAccess {
 public:
  TAGActualAdIdAccess() = delete;

  // The class's load: looks up "ASIdentifierManager" and keeps its shared manager, or none.
  static void load();
  // The kept manager's identifier, or "" when none was kept. Never fails.
  static std::string retrieveId();
  // The kept manager's tracking flag, or false when none was kept.
  static bool retrieveTrackingFlag();

  // The class side registered under the name.
  static std::shared_ptr<TAGAdIdAccessing> classObject();
};

// Registers the tag manager's classes ("TAGAdIdAccess" and its subclass "TAGActualAdIdAccess",
// which declares the protocol "TAGAdIdAccess" through it, with their load hooks, and the
// load hook of the view controllers' automatic events). Start-up
// calls it once before running the registry's load hooks; calling it again is harmless.
void registerTagManagerClasses();
