/*
 * Keeps the per-install UUID in the user defaults and builds the conversion events from it and the
 * crash context. CLSInstallIdentifier raises a process-wide flag when it has to make the UUID.
 * CLSConversionEvents reads that flag to decide whether to make and store an install event key, so
 * the identifier must be asked for earlier in the launch. CLSConversionId caches the store item in
 * the context's writable state through the context queue. CLSConversionEventKey hashes the
 * advertising identifier, salt, item and event type with SHA-1.
 */
#include "crashreporter/CLSConversion.h"

#include <atomic>

#include "crashreporter/CLSLogging.h"
#include "crashreporter/CLSUserDefaults.h"
#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/HostFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/Clock.h"
#include "platform/text/Digest.h"
#include "platform/text/UUID.h"

namespace {

constexpr const char* kInstallIdentifierKey = "com.durodezazar.iuuid";
constexpr const char* kInstallEventKey = "DurodezazarInstallEventKey";
// Raised only by CLSInstallIdentifier when it makes a new identifier and cleared only by the
// testing reset; atomic so that loads and stores from different threads do not race.
std::atomic<bool> gNewInstall{false};

// The salt is put together at run time so that it never stands whole in the program's data.
std::string conversionSalt() {
  // The parts are appended in array order; changing any part or their order changes every event
  // key.
  const char* parts[] = {"7c1e94d2b0a35f68", "e24a9d1b6f037c85", "3b8f62c0d7e1a459",
                         "a06d3e9f14c7b285"};
  std::string salt;
  for (const char* part : parts) salt += part;
  return salt;
}

// Only positive numbers count: integers above 0, and reals from 1 up to just below 1.8e19 so the
// cast stays within uint64_t. For example 3.7 gives 3, while 0, negatives and non-numbers give
// nullopt.
std::optional<uint64_t> unsignedFrom(const kw::Value& value) {
  if (const int64_t* i = value.asInteger(); i && *i > 0) return static_cast<uint64_t>(*i);
  if (const double* d = value.asReal(); d && *d >= 1 && *d < 1.8e19)
    return static_cast<uint64_t>(*d);
  return std::nullopt;
}

}  // namespace

std::string CLSInstallIdentifier() {
  auto defaults = CLSUserDefaults::standardUserDefaults();
  // A stored empty string is treated as missing and replaced.
  if (auto stored = defaults->stringForKey(kInstallIdentifierKey); stored && !stored->empty()) {
    return *stored;
  }
  std::string made = kw::randomUUIDString(kw::LetterCase::Upper);
  defaults->setString(made, kInstallIdentifierKey);
  // The new identifier is written and synchronised before the new-install flag is raised.
  defaults->synchronize();
  gNewInstall.store(true);
  return made;
}

bool CLSIsNewInstall() {
  return gNewInstall.load();
}

void CLSResetNewInstallForTesting() {
  gNewInstall.store(false);
}

bool CLSConversionTrackingEnabled() {
  // The short-circuit means the read-only state is read only once the context is initialised.
  return CLSContextIsInitialized() && gCLSContext.readOnly->conversionTracking != 0;
}

uint64_t CLSConversionId() {
  if (!CLSContextIsInitialized()) return 0;
  uint64_t cached = 0;
  auto queue = CLSContextQueue();
  queue->sync([&] { cached = gCLSContext.writable->conversionApplicationIdentifier; });
  // A nonzero cache answers at once. A 0 means the item was never looked up or was not found, so a
  // missing item is searched for again on every call.
  if (cached != 0) return cached;
  uint64_t found = 0;
  auto bundle = kw::MainBundle::bundlePath();
  // The metadata file sits in the bundle's parent directory, e.g. /x/App.app gives
  // /x/iTunesMetadata.plist.
  auto metadata = bundle.parent_path() / "iTunesMetadata.plist";
  std::optional<uint64_t> fromMetadata;
  if (!bundle.empty()) {
    // The bundle lives on the host, outside the device root.
    if (std::optional<kw::Data> bytes = kw::readHostFile(metadata))
      fromMetadata = CLSConversionIdFromMetadata(*bytes);
  }
  // Metadata that loads as a dictionary wins even when its itemId gives 0, so Info.plist is only
  // consulted when the file is absent or does not load as a dictionary.
  if (fromMetadata) {
    found = *fromMetadata;
  } else {
    CLSAlwaysLogFormat("[CT] Checking value of %@.", "DurodezazarConversionId");
    // A non-numeric or non-positive value gives 0.
    found = unsignedFrom(kw::MainBundle::objectForInfoDictionaryKey("DurodezazarConversionId"))
                .value_or(0);
  }
  // The result is stored even when it is 0, which the next call treats as a miss.
  queue->sync([&] { gCLSContext.writable->conversionApplicationIdentifier = found; });
  return found;
}

std::optional<uint64_t> CLSConversionIdFromMetadata(const kw::Data& bytes) {
  kw::Result<kw::Value> read = kw::readPropertyList(bytes);
  if (!read.ok() || !read.value().isDictionary()) return std::nullopt;
  CLSAlwaysLogFormat("[CT] iTunesMetadata loaded.");
  const kw::Value& item = read.value()["itemId"];
  auto id = unsignedFrom(item);
  if (id) CLSAlwaysLogFormat("[CT] itemId %@.", item);
  // A dictionary without a usable itemId answers 0 rather than nullopt.
  return id.value_or(0);
}

std::optional<std::string> CLSConversionEventKey(const std::string& eventType) {
  if (!CLSContextIsInitialized()) return std::nullopt;
  const char* advertising = gCLSContext.readOnly->advertisingIdentifier;
  // A null or empty advertising identifier gives no key.
  if (!advertising || !*advertising) return std::nullopt;
  uint64_t item = CLSConversionId();
  if (item == 0) return std::nullopt;
  // The pieces are joined without separators, e.g. identifier, salt, "12345" and "Install", then
  // hashed to 40 hex digits.
  std::string text = std::string(advertising) + conversionSalt() + std::to_string(item) + eventType;
  return kw::digestHex(kw::DigestAlgorithm::SHA1, text);
}

std::optional<kw::Array> CLSConversionEvents() {
  if (!CLSConversionTrackingEnabled()) return std::nullopt;
  auto defaults = CLSUserDefaults::standardUserDefaults();
  const uint64_t item = CLSConversionId();
  // Each event is stamped with the wall clock time at the moment it is built, so the install and
  // activation times can differ slightly.
  auto event = [&](const std::string& key, const char* type) {
    return kw::Value(kw::dict({{"key", key},
                               {"event_type", type},
                               {"app_id", kw::Value(item)},
                               {"happened_at", kw::Clock::current().wallNow().secondsSince1970},
                               {"bundle_identifier", kw::MainBundle::bundleIdentifier()}}));
  };
  kw::Array events;
  std::optional<std::string> install = defaults->stringForKey(kInstallEventKey);
  // A stored install key is reported on every call until it is removed. A new key is made only on
  // a new install, and it is stored only when it could be made.
  if (!install && CLSIsNewInstall()) {
    install = CLSConversionEventKey("Install");
    if (install) {
      defaults->setString(*install, kInstallEventKey);
      defaults->synchronize();
    }
  }
  if (install) events.push_back(event(*install, "Install"));
  // The activation key is made fresh on each call and never stored.
  if (auto activation = CLSConversionEventKey("Activation")) {
    events.push_back(event(*activation, "Activation"));
  }
  // Can be an empty array when no key could be made, which differs from nullopt when tracking is
  // off.
  return events;
}

void CLSConversionRemoveInstallEventKey() {
  if (!CLSConversionTrackingEnabled()) return;
  auto defaults = CLSUserDefaults::standardUserDefaults();
  // Nothing is written when the key is already absent.
  if (defaults->objectForKey(kInstallEventKey).isNull()) return;
  defaults->removeObjectForKey(kInstallEventKey);
  defaults->synchronize();
}
