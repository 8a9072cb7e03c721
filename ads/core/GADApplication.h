// GADApplication: the process-wide application object of the ads library. This first cut holds
// only the early activities, which run once per process at whichever comes first: the
// application's launch, or the first use of the slot or request classes.
//
// Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Singleton.h"
#include "platform/foundation/Value.h"

class GADApplication {
 public:
  static GADApplication& sharedApplication();
  // Tests: the next sharedApplication() makes a fresh object (the early activities stay done:
  // they run once per process).
  static void resetForTesting() { shared_.resetForTesting(); }

  // Runs the early activities once per process (later calls do nothing): the one-time scan of
  // the mediation adapters. Never waits for the main thread.
  void runEarlyActivities();

  // The device path of "iTunesMetadata.plist" at the root of the application's container
  // (beside Documents); nullopt when there is no documents folder.
  std::optional<std::string> iTunesMetadataPath() const;
  // The store's metadata of this installation, read once: the file's dictionary, or an empty
  // dictionary when it is missing, damaged or not a dictionary.
  kw::Dictionary iTunesMetadata() const;

 private:
  GADApplication() = default;
  static kw::Singleton<GADApplication> shared_;

  mutable std::once_flag metadataOnce_;
  mutable kw::Dictionary metadata_;
};
