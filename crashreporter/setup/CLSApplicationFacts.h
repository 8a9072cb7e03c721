// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Answers about the application and the device for the crash reporter's API clients: bundle
// identifier and versions, executable slices, SDK versions, delivery mechanism, extension
// status, device state and identification texts. Each is a plain lookup in the main bundle or
// in the start-up records; those that need the crash context give their "not ready" value
// until it is initialised. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crashreporter/setup/CLSBundleFacts.h"
#include "platform/foundation/Value.h"

namespace kw {
class UIApplication;
}

using CLSExecutableSlices = std::map<std::string, std::string>;  // architecture -> identifier
// Not ready: nullopt. Else architecture name -> identifier from the executable record's lists
// (split at ":"); nullopt when a list is missing or the two lengths differ.
std::optional<CLSExecutableSlices> CLSApplicationExecutableSlices();
// The same from a second record filled once per process with heap copies.
std::optional<CLSExecutableSlices> CLSApplicationAlternateExecutableSlices();
// The dictionary of two ":"-joined lists (shared by both answers above).
std::optional<CLSExecutableSlices> CLSExecutableSlicesFromLists(const char* architectures,
                                                                const char* uuids);

// Not ready: "0.0.0".
std::string CLSApplicationMinimumSDKVersion();
std::string CLSApplicationBuiltSDKVersion();

// Not ready: 0; 4 encrypted; 3 signed for distribution; else 1.
int CLSApplicationDeliveryMechanism();
// The boolean value of `key` in an information dictionary (a boolean, a number or a text such
// as "YES" all count, as the platform's boolValue reads them); false when absent.
bool CLSInfoDictionaryBool(std::string_view key, const kw::Dictionary& dictionary);
// "DurodezazarSignedForDistribution" of the Info dictionary.
bool CLSApplicationSignedForDistribution();
// "NSExtension"/"NSExtensionPointIdentifier"; nullopt when missing or malformed (malformed
// entries are logged in debug mode).
std::optional<std::string> CLSApplicationExtensionPointIdentifier();
bool CLSApplicationIsExtension();
// The application object; null inside an extension, which has none.
std::shared_ptr<kw::UIApplication> CLSApplicationSharedApplication();
// False in an extension or when not signed for distribution; else true unless encrypted (4).
bool CLSDeviceIdentifierAllowed();
// Beta updates apply on the same three conditions: not an extension, signed for
// distribution, delivery mechanism not 4.
bool CLSBetaUpdatesApply();

// Not ready: 0. Else 2 jailbroken, 4 debugger attached at start-up, 32 library insertion.
uint32_t CLSDeviceState();
// Not ready: nullopt. "<os version>/<os build>" and the machine text, each without backslashes
// and double quotes.
std::optional<std::string> CLSIdentificationOSVersion();
std::optional<std::string> CLSIdentificationModel();
