// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Gathering the host record at start-up: device facts from the device profile and sysctl, the
// jailbreak test, the Documents path, and the identifiers the facade allows (with the font
// token). Uses the heap, files and the facade's sources; the crash path only prints the
// finished record (CLSHostInfo).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "crashreporter/capture/CLSHostInfo.h"

// Bits of the collection flags word, which the host facts take from the context's start
// parameters.
constexpr uint32_t CLSCollectDeviceIdentifier = 1;  // the device identifier and the font token
constexpr uint32_t CLSCollectVendorIdentifier = 4;

// What the facade hands in before start-up. Each source is asked once, at start-up.
struct CLSHostConfiguration {
  // The install identifier (the facade keeps it in the crash reporter's store); empty: none.
  std::function<std::string()> installIdentifier;
  std::function<std::string()> deviceIdentifier;
  std::function<std::string()> vendorIdentifier;
};
void CLSHostInfoConfigure(CLSHostConfiguration configuration);

// Start-up step: fills the record and the context's install, device and vendor identifiers.
void CLSHostInfoInitialize();

// The jailbreak test, in its order: "/bin/bash", "/bin/sh", "SignerIdentity" in the main
// bundle's Info.plist, "/Applications/Cydia.app", or no debugger with DYLD_INSERT_LIBRARIES set.
bool CLSHostIsJailbroken(bool debuggerAttached);
