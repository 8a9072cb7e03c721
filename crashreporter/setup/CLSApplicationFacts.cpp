/*
 * Answers questions about the running application from two sources: the executable, host and
 * process records the context store holds, and the main bundle's Info dictionary. Most answers
 * drawn from the context fall back to nullopt, 0 or "0.0.0" until CLSContextIsInitialized is true.
 * Extension detection feeds CLSApplicationSharedApplication and CLSDeviceIdentifierAllowed. The
 * latter also combines the distribution flag with the delivery mechanism, and CLSBetaUpdatesApply
 * returns the same answer.
 */
#include "crashreporter/setup/CLSApplicationFacts.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "crashreporter/capture/CLSHostInfo.h"
#include "crashreporter/capture/CLSProcessInfo.h"
#include "crashreporter/setup/CLSContextStore.h"
#include "crashreporter/setup/CLSDebugLog.h"
#include "crashreporter/setup/CLSExecutableInfoSetup.h"
#include "platform/device/MainBundle.h"
#include "platform/uikit/UIApplication.h"

namespace {

constexpr const char* kNotReadyVersion = "0.0.0";

std::string withoutQuotesAndBackslashes(std::string text) {
  std::erase_if(text, [](char c) { return c == '\\' || c == '"'; });
  return text;
}

// Splits at every colon and keeps empty parts, so "a::b" gives "a", "", "b" and text without a
// colon gives itself alone; for the last part colon is npos, so substr takes the rest.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

}  // namespace

std::optional<CLSExecutableSlices> CLSExecutableSlicesFromLists(const char* architectures,
                                                                const char* uuids) {
  if (architectures == nullptr || uuids == nullptr || *architectures == '\0' || *uuids == '\0') {
    return std::nullopt;
  }
  const std::vector<std::string> names = split(architectures);
  const std::vector<std::string> identifiers = split(uuids);
  // Names and identifiers pair by position: "arm64:armv7" with "U1:U2" maps arm64 to U1 and armv7
  // to U2. A count mismatch, such as one name with two identifiers, gives nothing.
  if (names.size() != identifiers.size()) return std::nullopt;
  CLSExecutableSlices slices;
  for (size_t i = 0; i < names.size(); ++i) slices[names[i]] = identifiers[i];
  return slices;
}

std::optional<CLSExecutableSlices> CLSApplicationExecutableSlices() {
  const CLSExecutableInfo* info = CLSExecutableInfoCurrent();
  if (!CLSContextIsInitialized() || info == nullptr) return std::nullopt;
  return CLSExecutableSlicesFromLists(info->architectures, info->uuids);
}

std::optional<CLSExecutableSlices> CLSApplicationAlternateExecutableSlices() {
  static std::once_flag once;
  static std::optional<CLSExecutableSlices> slices;
  // The second record and its heap texts are kept for the process, as the first one is.
  static CLSExecutableInfo info;
  // The second record is filled only once, with its texts copied by strdup (a null text stays
  // null), and its slices are kept for every later call.
  std::call_once(once, [] {
    CLSExecutableInfoFill(&info, [](const char* text) { return text ? strdup(text) : nullptr; });
    slices = CLSExecutableSlicesFromLists(info.architectures, info.uuids);
  });
  return slices;
}

std::string CLSApplicationMinimumSDKVersion() {
  const CLSExecutableInfo* info = CLSExecutableInfoCurrent();
  if (!CLSContextIsInitialized() || info == nullptr || info->minimumOSVersion == nullptr) {
    // "0.0.0" stands both for an uninitialized context and for a missing version text.
    return kNotReadyVersion;
  }
  return info->minimumOSVersion;
}

std::string CLSApplicationBuiltSDKVersion() {
  const CLSExecutableInfo* info = CLSExecutableInfoCurrent();
  if (!CLSContextIsInitialized() || info == nullptr || info->builtSDKVersion == nullptr) {
    return kNotReadyVersion;
  }
  return info->builtSDKVersion;
}

bool CLSInfoDictionaryBool(std::string_view key, const kw::Dictionary& dictionary) {
  const auto found = dictionary.find(key);
  // A missing key counts as false.
  return found != dictionary.end() && found->second.boolValue();
}

bool CLSApplicationSignedForDistribution() {
  return CLSInfoDictionaryBool("DurodezazarSignedForDistribution",
                               kw::MainBundle::infoDictionary());
}

int CLSApplicationDeliveryMechanism() {
  if (!CLSContextIsInitialized()) return 0;
  const CLSExecutableInfo* info = CLSExecutableInfoCurrent();
  // An encrypted executable gives 4 whatever the distribution flag says; otherwise the result is 3
  // when the flag is set and 1 when it is not.
  if (info != nullptr && info->encrypted) return 4;
  return CLSApplicationSignedForDistribution() ? 3 : 1;
}

std::optional<std::string> CLSApplicationExtensionPointIdentifier() {
  const kw::Dictionary info = kw::MainBundle::infoDictionary();
  const auto extension = info.find("NSExtension");
  if (extension == info.end()) return std::nullopt;
  const kw::Dictionary* dictionary = extension->second.asDictionary();
  // An NSExtension entry that is present but is not a dictionary is logged and treated as no
  // extension; the same holds below for a non-string identifier.
  if (dictionary == nullptr) {
    CLSDebugLog("[Durodezazar] NSExtension Info.plist entry is mal-formed");
    return std::nullopt;
  }
  const auto identifier = dictionary->find("NSExtensionPointIdentifier");
  if (identifier == dictionary->end()) return std::nullopt;
  const std::string* text = identifier->second.asString();
  if (text == nullptr) {
    CLSDebugLog("[Durodezazar] NSExtensionPointIdentifier Info.plist entry is mal-formed");
    return std::nullopt;
  }
  return *text;
}

bool CLSApplicationIsExtension() {
  return CLSApplicationExtensionPointIdentifier().has_value();
}

std::shared_ptr<kw::UIApplication> CLSApplicationSharedApplication() {
  // Extensions get null without asking UIApplication.
  if (CLSApplicationIsExtension()) return nullptr;
  return kw::UIApplication::sharedApplication();
}

bool CLSDeviceIdentifierAllowed() {
  if (CLSApplicationIsExtension() || !CLSApplicationSignedForDistribution()) return false;
  // Only a non-extension app with the distribution flag qualifies, and then not with delivery
  // mechanism 4; before the context is initialized the mechanism is 0, so this check passes.
  return CLSApplicationDeliveryMechanism() != 4;
}

bool CLSBetaUpdatesApply() {
  return CLSDeviceIdentifierAllowed();
}

uint32_t CLSDeviceState() {
  if (!CLSContextIsInitialized()) return 0;
  uint32_t state = 0;
  // Bit 2 marks a jailbroken host, 4 a debugger and 32 dyldInsert; a jailbroken host with a
  // debugger gives 6.
  if (const CLSHostInfo* host = CLSHostInfoCurrent(); host && host->jailbroken) state |= 2;
  if (const CLSProcessInfo* process = CLSProcessInfoCurrent()) {
    if (process->debugger) state |= 4;
    if (process->dyldInsert) state |= 32;
  }
  return state;
}

std::optional<std::string> CLSIdentificationOSVersion() {
  const CLSHostInfo* host = CLSHostInfoCurrent();
  if (!CLSContextIsInitialized() || host == nullptr) return std::nullopt;
  // A missing part reads as "(null)", so a host without a build text gives its version followed by
  // "/(null)".
  std::string text = std::string(host->osVersion ? host->osVersion : "(null)") + "/" +
                     (host->osBuild ? host->osBuild : "(null)");
  // Quotes and backslashes are removed, e.g. a"b\c becomes abc.
  return withoutQuotesAndBackslashes(std::move(text));
}

std::optional<std::string> CLSIdentificationModel() {
  const CLSHostInfo* host = CLSHostInfoCurrent();
  if (!CLSContextIsInitialized() || host == nullptr) return std::nullopt;
  return withoutQuotesAndBackslashes(host->machine ? host->machine : "(null)");
}
