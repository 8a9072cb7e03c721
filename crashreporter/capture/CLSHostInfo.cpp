#include "crashreporter/capture/CLSHostInfo.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crashreporter/capture/CLSApplicationFacts.h"
#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSFontToken.h"
#include "crashreporter/capture/CLSProcess.h"
#include "crashreporter/capture/CLSStrings.h"
#include "platform/device/ApplicationDirectories.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceRoot.h"
#include "platform/device/FileManager.h"
#include "platform/device/MainBundle.h"

namespace {

CLSHostInfo* gHostInfo = nullptr;
std::mutex gConfigurationMutex;
CLSHostConfiguration gConfiguration;

const char* copyOrNull(const std::string& text) {
  return text.empty() ? nullptr : CLSContextCopyString(text.c_str());
}

std::string ask(const std::function<std::string()>& source) {
  return source ? source() : "";
}

void fillIdentifiers(const CLSHostConfiguration& configuration) {
  CLSContextReadOnly* ro = gCLSContext.readOnly;
  if (ro == nullptr) return;
  ro->installIdentifier = copyOrNull(ask(configuration.installIdentifier));
  if ((configuration.collectionFlags & CLSCollectDeviceIdentifier) &&
      CLSDeviceIdentifierAllowed()) {
    ro->deviceIdentifier = copyOrNull(ask(configuration.deviceIdentifier));
    ro->fontToken = copyOrNull(CLSFontTokenRead().value_or(""));
  }
  if (configuration.collectionFlags & CLSCollectVendorIdentifier) {
    ro->vendorIdentifier = copyOrNull(ask(configuration.vendorIdentifier));
  }
}

}  // namespace

void CLSHostInfoConfigure(CLSHostConfiguration configuration) {
  std::lock_guard<std::mutex> lock(gConfigurationMutex);
  gConfiguration = std::move(configuration);
}

bool CLSHostIsJailbroken(bool debuggerAttached) {
  if (kw::FileManager::fileExists("/bin/bash")) return true;
  if (kw::FileManager::fileExists("/bin/sh")) return true;
  if (kw::MainBundle::infoDictionary().count("SignerIdentity") != 0) return true;
  if (kw::FileManager::fileExists("/Applications/Cydia.app")) return true;
  return !debuggerAttached && getenv("DYLD_INSERT_LIBRARIES") != nullptr;
}

void CLSHostInfoInitialize() {
  CLSHostConfiguration configuration;
  {
    std::lock_guard<std::mutex> lock(gConfigurationMutex);
    configuration = gConfiguration;
  }
  auto* info = static_cast<CLSHostInfo*>(CLSAllocatorSafeMalloc(
      CLSContextAllocator(), (sizeof(CLSHostInfo) + 7) & ~size_t{7}, CLSAllocationKindReadOnly));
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
  info->processorCount = cores > 0 ? static_cast<int32_t>(cores) : 1;
  info->jailbroken = CLSHostIsJailbroken(CLSProcessIsBeingDebugged());
  info->vendorInternal = 0;
  auto documents = kw::DeviceRoot::hostPath(kw::documentsDirectory());
  info->documentsPath = CLSContextCopyString(documents ? documents.value().c_str() : "");
  info->collectionFlags = configuration.collectionFlags;
  fillIdentifiers(configuration);
  __atomic_store_n(&gHostInfo, info, __ATOMIC_RELEASE);
}

const CLSHostInfo* CLSHostInfoCurrent() {
  return __atomic_load_n(&gHostInfo, __ATOMIC_ACQUIRE);
}

void CLSHostRecordWrite(CLSFile* file) {
  const CLSHostInfo* info = CLSHostInfoCurrent();
  const CLSContextWritable* w = gCLSContext.writable;
  CLSFileWriteSectionStart(file, "host");
  CLSFileWriteHashStart(file);
  // The record's "model" is the machine text and its "machine" the model text.
  CLSFileWriteHashEntryString(file, "model", info ? info->machine : nullptr);
  CLSFileWriteHashEntryString(file, "machine", info ? info->model : nullptr);
  CLSFileWriteHashEntryString(file, "locale", info ? info->locale : nullptr);
  CLSFileWriteHashEntryString(file, "os_build", info ? info->osBuild : nullptr);
  CLSFileWriteHashEntryString(file, "os_version", info ? info->osVersion : nullptr);
  CLSFileWriteHashEntryString(file, "platform", info ? info->platform : nullptr);
  CLSFileWriteHashEntryUint64(file, "platform_code", info ? info->platformCode : 0);
  CLSFileWriteHashEntryUint64(file, "cores",
                              info ? static_cast<uint64_t>(info->processorCount) : 0);
  CLSFileWriteHashEntryBoolean(file, "jailbroken", info ? info->jailbroken : 0);
  CLSFileWriteHashEntryBoolean(file, "vendor_internal", info ? info->vendorInternal : 0);
  CLSFileWriteHashEntryUint64(
      file, "device_orientation",
      static_cast<uint64_t>(static_cast<int64_t>(w ? w->deviceOrientation : 0)));
  CLSFileWriteHashEntryUint64(
      file, "ui_orientation",
      static_cast<uint64_t>(static_cast<int64_t>(w ? w->interfaceOrientation : 0)));
  CLSFileWriteHashEntryString(file, "battery_level",
                              w ? __atomic_load_n(&w->batteryLevel, __ATOMIC_ACQUIRE) : nullptr);
  CLSFileWriteHashEntryUint64(
      file, "charging_state",
      static_cast<uint64_t>(static_cast<int64_t>(w ? w->chargingState : 0)));
  CLSFileWriteHashEntryBoolean(file, "proximity_on", w ? w->proximityOn : 0);
  CLSFileWriteHashEntryBoolean(file, "is_backgrounded", w ? w->backgrounded : 0);
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}

void CLSStorageRecordWrite(CLSFile* file) {
  const CLSHostInfo* info = CLSHostInfoCurrent();
  CLSFileWriteSectionStart(file, "storage");
  CLSFileWriteHashStart(file);
  struct statfs volume {};
  if (info != nullptr && info->documentsPath != nullptr && info->documentsPath[0] != '\0' &&
      statfs(info->documentsPath, &volume) == 0) {
    const uint64_t block = static_cast<uint64_t>(volume.f_bsize);
    CLSFileWriteHashEntryUint64(file, "free", block * static_cast<uint64_t>(volume.f_bavail));
    CLSFileWriteHashEntryUint64(file, "total", block * static_cast<uint64_t>(volume.f_blocks));
  }
  CLSFileWriteHashEnd(file);
  CLSFileWriteSectionEnd(file);
}
