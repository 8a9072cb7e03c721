// GADApplication: the process-wide application object of the ads library. This first cut holds
// only the early activities, which run once per process at whichever comes first: the
// application's launch, or the first use of the slot or request classes.
//
// Thread-safe.
#pragma once

#include "platform/foundation/Singleton.h"

class GADApplication {
 public:
  static GADApplication& sharedApplication();
  // Tests: the next sharedApplication() makes a fresh object (the early activities stay done:
  // they run once per process).
  static void resetForTesting() { shared_.resetForTesting(); }

  // Runs the early activities once per process (later calls do nothing): the one-time scan of
  // the mediation adapters. Never waits for the main thread.
  void runEarlyActivities();

 private:
  GADApplication() = default;
  static kw::Singleton<GADApplication> shared_;
};
