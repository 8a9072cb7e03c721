// The host record: facts about the device gathered at start-up (machine, model, locale, system
// build and version, cores, whether it is jailbroken, the Documents path) and the identifiers
// the facade allows. Kept in the read-only part of the crash context; the crash path prints
// it ("host") together with the device state and measures the Documents volume ("storage").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "crashreporter/capture/CLSFile.h"

struct CLSHostInfo {
  const char* machine;  // "hw.machine"
  const char* model;    // "hw.model"
  const char* locale;
  const char* osBuild;
  const char* osVersion;
  const char* platform;  // "iOS"
  int32_t platformCode;  // 1
  int32_t processorCount;
  uint8_t jailbroken;
  uint8_t vendorInternal;
  const char* documentsPath;  // host path of the Documents folder, for statfs
  uint32_t collectionFlags;
};

// Bits of the collection flags word.
constexpr uint32_t CLSCollectDeviceIdentifier = 1;  // the device identifier and the font token
constexpr uint32_t CLSCollectVendorIdentifier = 4;

// What the facade hands in before start-up. Each source is asked once, at start-up.
struct CLSHostConfiguration {
  uint32_t collectionFlags = 0;
  // The install identifier (the facade keeps it in the crash reporter's store); empty: none.
  std::function<std::string()> installIdentifier;
  std::function<std::string()> deviceIdentifier;
  std::function<std::string()> vendorIdentifier;
};
void CLSHostInfoConfigure(CLSHostConfiguration configuration);

// Start-up step: fills the record and the context's install, device and vendor identifiers.
void CLSHostInfoInitialize();
// The record (null before CLSHostInfoInitialize).
const CLSHostInfo* CLSHostInfoCurrent();

// The jailbreak test, in its order: "/bin/bash", "/bin/sh", "SignerIdentity" in the main
// bundle's Info.plist, "/Applications/Cydia.app", or no debugger with DYLD_INSERT_LIBRARIES set.
bool CLSHostIsJailbroken(bool debuggerAttached);

// Line 8, "host", with the device state the facade keeps.
void CLSHostRecordWrite(CLSFile* file);
// Line 18, "storage": free and total bytes of the Documents volume; empty when unknown.
void CLSStorageRecordWrite(CLSFile* file);
