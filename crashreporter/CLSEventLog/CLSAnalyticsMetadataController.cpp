/*
 * Assembles a session metadata dictionary from the global crash context's read-only part, the
 * current host info and three bundle keys of the app info dictionary, then encodes it to JSON
 * bytes once. initWithAppInfoDictionary checks CLSContextIsInitialized before reading gCLSContext.
 * It returns nullptr when that check or the JSON encoding fails. Absent C strings and null values
 * are skipped, so the key is missing rather than null.
 */
#include "crashreporter/CLSEventLog/CLSAnalyticsMetadataController.h"

#include "crashreporter/CLSLogging.h"
#include "crashreporter/capture/CLSContext.h"
#include "crashreporter/capture/CLSHostInfo.h"
#include "crashreporter/setup/CLSContextSetup.h"
#include "platform/foundation/Json.h"

void CLSAnalyticsMetadataController::setValueInDictionary(kw::Dictionary& dictionary,
                                                          const std::string& key,
                                                          const kw::Value& object) {
  // A null value leaves the dictionary untouched; any value already under the key stays.
  if (object.isNull()) return;
  dictionary[key] = object;
}

void CLSAnalyticsMetadataController::setValueInDictionaryToCString(kw::Dictionary& dictionary,
                                                                   const std::string& key,
                                                                   const char* text) {
  if (text) dictionary[key] = kw::Value(std::string(text));
}

kw::Dictionary CLSAnalyticsMetadataController::metadataDictionaryFromContext(
    const CLSContext& context, const kw::Dictionary& appInfoDictionary,
    const std::optional<std::string>& instanceIdentifier) {
  kw::Dictionary metadata;
  auto text = [&](const char* key, const char* value) {
    setValueInDictionaryToCString(metadata, key, value);
  };
  // Booleans and numbers are always written, unlike texts, which drop out when their pointer is
  // null.
  auto boolean = [&](const char* key, bool value) { metadata[key] = kw::Value(value); };
  auto number = [&](const char* key, int64_t value) { metadata[key] = kw::Value(value); };
  // With no read-only part, every key of this block is left out, and only host, bundle and
  // instance keys can appear.
  if (const CLSContextReadOnly* ro = context.readOnly) {
    text("generator", ro->generator);
    text("api_key", ro->apiKey);
    text("session_id", ro->sessionIdentifier);
    // startTime is stored as a signed 64-bit number.
    number("started_at", static_cast<int64_t>(ro->startTime));
    text("device_id", ro->deviceIdentifier);
    text("vendor_id", ro->vendorIdentifier);
    text("beta_tester_token", ro->fontToken);
    text("advertising_id", ro->advertisingIdentifier);
    boolean("links_ad_support", ro->advertisingManagerPresent != 0);
    boolean("advertising_tracking_enabled", ro->trackingEnabled != 0);
    text("install_id", ro->installIdentifier);
    text("config", ro->build.configuration);
    text("compiler", ro->build.compiler);
    boolean("debug", ro->build.debug != 0);
    boolean("arc", ro->build.arc != 0);
    // The server reads the bounds in this order, the opposite of the crash record's.
    number("os_max", ro->build.minimumOSVersion);
    number("os_min", ro->build.maximumOSVersion);
  }
  // With no current host info, all nine host keys are left out.
  if (const CLSHostInfo* host = CLSHostInfoCurrent()) {
    text("model", host->model);
    text("machine", host->machine);
    text("locale", host->locale);
    text("os_build", host->osBuild);
    text("os_version", host->osVersion);
    text("platform", host->platform);
    number("platform_code", host->platformCode);
    number("cores", host->processorCount);
    boolean("jailbroken", host->jailbroken != 0);
  }
  // An info key that is missing, or that holds a null value, both leave the metadata key out.
  auto info = [&](const char* key, const char* infoKey) {
    auto it = appInfoDictionary.find(infoKey);
    if (it != appInfoDictionary.end()) setValueInDictionary(metadata, key, it->second);
  };
  info("bundle_id", "CFBundleIdentifier");
  info("bundle_version", "CFBundleVersion");
  info("bundle_short_version", "CFBundleShortVersionString");
  // instance_id appears only when an identifier was given; an empty string is still written.
  if (instanceIdentifier) metadata["instance_id"] = kw::Value(*instanceIdentifier);
  return metadata;
}

std::shared_ptr<CLSAnalyticsMetadataController>
CLSAnalyticsMetadataController::initWithAppInfoDictionary(
    const kw::Dictionary& appInfoDictionary, std::optional<std::string> instanceIdentifier) {
  std::shared_ptr<CLSAnalyticsMetadataController> controller(new CLSAnalyticsMetadataController());
  controller->appInfoDictionary_ = appInfoDictionary;
  // This must come before the read of gCLSContext below; until crash capture is initialised, no
  // controller is made.
  if (!CLSContextIsInitialized()) {
    CLSDebugLogFormat("[Durodezazar] CLSContext is unavailable");
    return nullptr;
  }
  controller->metadata_ =
      metadataDictionaryFromContext(gCLSContext, appInfoDictionary, instanceIdentifier);
  // The dictionary is encoded here, once. On failure the error description is logged and nullptr
  // is returned.
  auto json = kw::writeJson(kw::Value(controller->metadata_));
  if (!json.ok()) {
    CLSDebugLogFormat("[Durodezazar] Unable to JSON-encode metadata {error: %@}",
                      json.error().description());
    return nullptr;
  }
  controller->metadataJSONData_ = kw::Data(json.value().begin(), json.value().end());
  // The identifier is moved only now, because metadataDictionaryFromContext read it above.
  controller->instanceIdentifier_ = std::move(instanceIdentifier);
  return controller;
}
