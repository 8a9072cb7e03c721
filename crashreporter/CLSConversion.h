// The install identifier and conversion tracking: the per-install UUID kept in the crash
// reporter's store, whether this launch made it, and the install and activation events the
// settings request carries (keyed by the advertising identifier and the store item). The
// conversion identifier lives in the crash context's writable state, so every function that
// reads it needs the context initialised and says what it answers otherwise. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// "com.durodezazar.iuuid" of CLSUserDefaults; made, stored and synchronised when missing,
// which marks this launch as a new install.
std::string CLSInstallIdentifier();
bool CLSIsNewInstall();
// Forgets the "new install" mark (tests that start the reporter again in one process).
void CLSResetNewInstallForTesting();

// The context is initialised and Info.plist "DurodezazarConversionTracking" was set.
bool CLSConversionTrackingEnabled();
// The store item: cached in the context; else "itemId" of "iTunesMetadata.plist" beside the
// bundle; else Info.plist "DurodezazarConversionId". 0 when unknown or the context is not
// initialised.
uint64_t CLSConversionId();
// The store item of "iTunesMetadata.plist" bytes: nullopt when they do not load as a
// dictionary, else its numeric "itemId" (0 when it has none).
std::optional<uint64_t> CLSConversionIdFromMetadata(const kw::Data& bytes);
// The 40-digit key of an event type, or nullopt without context, advertising identifier or
// store item.
std::optional<std::string> CLSConversionEventKey(const std::string& eventType);
// The install (while its key is stored, or made on a new install) and activation events;
// nullopt without conversion tracking.
std::optional<kw::Array> CLSConversionEvents();
// Removes the stored install key (conversion tracking only).
void CLSConversionRemoveInstallEventKey();
