/*
 * Builds the host record at start-up from the device profile, sysctl values, the jailbreak test
 * and the Documents path, and fills the context's install, device and vendor identifiers.
 * CLSHostInfoConfigure stores the facade's sources under a mutex. CLSHostInfoInitialize copies
 * them under the same mutex, then calls them without holding it, so a configuration is used only
 * if it arrives first. Every text is copied into the context's read-only region before
 * CLSHostInfoSetCurrent publishes the record.
 */
#include "crashreporter/setup/CLSHostInfoSetup.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/setup/CLSApplicationFacts.h"
#include "crashreporter/setup/CLSContextStore.h"
#include "crashreporter/setup/CLSFontToken.h"
#include "crashreporter/setup/CLSProcess.h"
#include "crashreporter/setup/CLSStrings.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"

namespace {

std::mutex gConfigurationMutex;
CLSHostConfiguration gConfiguration;

const char* copyOrNull(const std::string& text) {
  // An empty text is stored as null instead of as an empty copy.
  return text.empty() ? nullptr : CLSContextCopyString(text.c_str());
}

std::string ask(const std::function<std::string()>& source) {
  // An unset source counts as an empty answer, which copyOrNull turns into null.
  return source ? source() : "";
}

// The flags the context was started with; none without a context.
uint32_t collectionFlags() {
  const CLSContextReadOnly* ro = gCLSContext.readOnly;
  return ro != nullptr ? ro->collectionFlags : 0;
}

void fillIdentifiers(const CLSHostConfiguration& configuration, uint32_t flags) {
  CLSContextReadOnly* ro = gCLSContext.readOnly;
  // Without a read-only context block, no identifier is stored.
  if (ro == nullptr) return;
  ro->installIdentifier = copyOrNull(ask(configuration.installIdentifier));
  // The device identifier and the font token need both flag bit 1 and the allowance; with only bit
  // 4 set, just the install and vendor identifiers are filled.
  if ((flags & CLSCollectDeviceIdentifier) && CLSDeviceIdentifierAllowed()) {
    ro->deviceIdentifier = copyOrNull(ask(configuration.deviceIdentifier));
    ro->fontToken = copyOrNull(CLSFontTokenRead().value_or(""));
  }
  if (flags & CLSCollectVendorIdentifier) {
    ro->vendorIdentifier = copyOrNull(ask(configuration.vendorIdentifier));
  }
}

}  // namespace

void CLSHostInfoConfigure(CLSHostConfiguration configuration) {
  std::lock_guard<std::mutex> lock(gConfigurationMutex);
  // Each call replaces the whole configuration; only the one present when CLSHostInfoInitialize
  // runs is used.
  gConfiguration = std::move(configuration);
}

bool CLSHostIsJailbroken(bool debuggerAttached) {
  if (kw::FileManager::fileExists("/bin/bash")) return true;
  if (kw::FileManager::fileExists("/bin/sh")) return true;
  if (kw::MainBundle::infoDictionary().count("SignerIdentity") != 0) return true;
  if (kw::FileManager::fileExists("/Applications/Cydia.app")) return true;
  // The injected-library variable counts only when no debugger is attached; each earlier test
  // returns true on its own.
  return !debuggerAttached && getenv("DYLD_INSERT_LIBRARIES") != nullptr;
}

void CLSHostInfoInitialize() {
  CLSHostConfiguration configuration;
  {
    std::lock_guard<std::mutex> lock(gConfigurationMutex);
    configuration = gConfiguration;
  }
  // The record size is rounded up to a multiple of 8, so 100 bytes become 104.
  auto* info = static_cast<CLSHostInfo*>(CLSAllocatorSafeMalloc(
      CLSContextAllocator(), (sizeof(CLSHostInfo) + 7) & ~size_t{7}, CLSAllocationKindReadOnly));
  // On allocation failure no record is published.
  if (info == nullptr) return;
  memset(info, 0, sizeof(*info));
  const kw::DeviceProfile profile = kw::DeviceProfile::current();
  info->machine = CLSContextCopySysctlString("hw.machine");
  info->model = CLSContextCopySysctlString("hw.model");
  info->locale = CLSContextCopyString(profile.localeIdentifier.c_str());
  info->osBuild = CLSContextCopySysctlString("kern.osversion");
  info->osVersion = CLSContextCopyString(profile.systemVersion.c_str());
  info->platform = CLSContextCopyString("iOS");
  info->platformCode = 1;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, and that or a zero count is reported as one processor.
  info->processorCount = cores > 0 ? static_cast<int32_t>(cores) : 1;
  info->jailbroken = CLSHostIsJailbroken(CLSProcessIsBeingDebugged());
  info->vendorInternal = 0;
  auto documents = kw::DeviceRoot::hostPath(kw::documentsDirectory());
  info->documentsPath = CLSContextCopyString(documents ? documents.value().c_str() : "");
  // The flags are read from the context before fillIdentifiers, which writes the identifiers into
  // the context's block rather than into this record.
  info->collectionFlags = collectionFlags();
  fillIdentifiers(configuration, info->collectionFlags);
  CLSHostInfoSetCurrent(info);
}
