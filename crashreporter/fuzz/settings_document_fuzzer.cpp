// Settings documents as the server sends them: any property list through every accessor, then
// through the cache (write and read back), in a private device root.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "crashreporter/CLSSettings.h"
#include "platform/device/TemporaryDeviceRoot.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Calls every accessor and discards the results, so an accessor that mishandles a field of an
// unexpected type crashes here. It runs both on the settings built from the input and on those
// read back from the cache.
void readEverything(const CLSSettings& s) {
  (void)s.isOutdated();
  (void)s.shouldCollectCrashReports();
  (void)s.shouldCollectProcesess();
  (void)s.appNeedsOnboarding();
  (void)s.requiresUpdate();
  (void)s.appURL();
  (void)s.reportsURL();
  (void)s.settingsURL();
  (void)s.iconHash();
  (void)s.iconSize();
  (void)s.iconPrerendered();
  (void)s.interactivePromptTitle();
  (void)s.interactivePromptMessage();
  (void)s.interactivePromptSendTitle();
  (void)s.interactivePromptAlwaysSendTitle();
  (void)s.interactivePromptCancelTitle();
  (void)s.shouldIncludeInteractiveCancelOption();
  (void)s.shouldIncludeInteractiveAlwaysSendOption();
  (void)s.shouldRequestPermissionToSubmit();
  (void)s.shouldCollectAnalytics();
  (void)s.logBufferSize();
  (void)s.maxCustomKeyValuePairs();
  (void)s.analyticsURL();
  (void)s.shouldTrackViewControllers();
  (void)s.shouldFlushAnalyticsOnBackground();
  (void)s.flushIntervalSecs();
  (void)s.maxFileCountPerSend();
  (void)s.maxByteSizePerFile();
  (void)s.maxPendingSendFileCount();
  (void)s.betaUpdateEndpoint();
  (void)s.betaUpdateSuspendDurationSecs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The temporary device root is set before anything writes to the cache path below.
  kw::useTemporaryDeviceRoot();
  auto plist = kw::readPropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
  // Input that does not parse, or whose top level is not a dictionary, ends early, since
  // CLSSettings takes a dictionary.
  if (!plist.ok() || !plist.value().isDictionary()) return 0;
  const kw::Dictionary& document = *plist.value().asDictionary();
  readEverything(CLSSettings("/fuzz/settings.plist", document));
  const std::string path = "/private/var/mobile/Library/Caches/settings.plist";
  if (CLSSettings::writeSettings(document, path)) {
    auto back = CLSSettings::initWithCachePath(path);
    // The version comes from the parsed input, not from what was written to the cache.
    const kw::Value& version = plist.value()["settings_version"];
    // Read-back is expected exactly when settings_version is 2, stored either as the integer 2 or
    // as the real 2.0; a version of 3, or the string "2", must give no settings.
    const bool two = (version.isInteger() && *version.asInteger() == 2) ||
                     (version.isReal() && *version.asReal() == 2.0);
    if (two != (back != nullptr)) __builtin_trap();  // what was written must read back
    if (back) readEverything(*back);
  }
  return 0;
}
