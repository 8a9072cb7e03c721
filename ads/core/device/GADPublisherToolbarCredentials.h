// GADPublisherToolbarCredentials: the publisher's sign-in to the publisher toolbar, as the
// toolbar's script last stored it. Kept in the standard user defaults under
// "DadozaAdsSDKToolbarCredentials", so a sign-in survives a relaunch; an ad request tells the
// ad server when one is stored.
//
// Thread-safe: changes are serialised by one process-wide lock; reading at creation takes no
// lock, as the user defaults are thread-safe themselves.
#pragma once

#include <mutex>
#include <optional>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

class GADPublisherToolbarCredentials {
 public:
  static constexpr const char* kDefaultsKey = "DadozaAdsSDKToolbarCredentials";

  // Reads a copy of the stored credentials.
  GADPublisherToolbarCredentials();

  // Whether the user defaults hold a dictionary under the key.
  static bool hasToolbarCredentials();
  static kw::Mutex& credentialsLock();

  // The stored dictionary, or nullopt.
  const std::optional<kw::Dictionary>& credentials() const { return credentials_; }
  // Keeps `credentials` and writes them to the user defaults at once.
  void storeCredentials(const kw::Dictionary& credentials);
  // Forgets the credentials and removes them from the user defaults at once.
  void clearCredentials();

 private:
  std::optional<kw::Dictionary> credentials_;
};
