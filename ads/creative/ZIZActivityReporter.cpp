/*
 * Builds the JSON of SDK and device metadata and of an activity request, and has a shared
 * controller run both as one script call in its container. The shared reporter turns an ad unit ID
 * and custom parameters into a request, pairs it with fresh metadata, and hands both to the shared
 * controller. Both singletons are made on first use of sharedInstance, and resetForTesting drops
 * them.
 */
#include "ads/creative/ZIZActivityReporter.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/util/GADCategories.h"

namespace {

std::optional<std::string> compactJSON(const kw::Dictionary& dictionary) {
  // The false argument asks for compact rather than pretty output. A failed serialization gives
  // nullopt, which reportScript writes as (null).
  kw::Result<std::string> json = gad_JSONStringPretty(dictionary, false);
  if (!json.ok()) return std::nullopt;
  return json.value();
}

}  // namespace

kw::Dictionary ZIZCoreMetadata::SDKVersion() {
  return {{"major", int64_t{6}}, {"minor", int64_t{12}}, {"patch", int64_t{2}}};
}

std::optional<std::string> ZIZCoreMetadata::JSONStringValue() const {
  kw::Dictionary metadata{{"sdk_version", SDKVersion()}};
  kw::Dictionary device = GADDevice::currentDevice().parameters();
  // sdk_version is always present, but gad_device is left out when the device gives no parameters.
  if (!device.empty()) metadata["gad_device"] = std::move(device);
  return compactJSON(metadata);
}

std::shared_ptr<ZIZActivityRequest> ZIZActivityRequest::requestWithAdUnitID(
    std::optional<std::string> adUnitID, std::optional<std::string> publisherProvidedID,
    std::optional<kw::Dictionary> customParameters) {
  return std::make_shared<ZIZActivityRequest>(std::move(adUnitID), std::move(publisherProvidedID),
                                              std::move(customParameters));
}

std::optional<std::string> ZIZActivityRequest::JSONStringValue() const {
  kw::Dictionary request;
  // Absent fields are left out, so a request with none of them serializes as {}. With only an ad
  // unit ID "a", it gives {"ad_unit_id":"a"}. The publisher-provided ID is nested under "id".
  if (adUnitID_) request["ad_unit_id"] = *adUnitID_;
  if (publisherProvidedID_)
    request["publisher_provided"] = kw::Dictionary{{"id", *publisherProvidedID_}};
  if (customParameters_) request["custom_parameters"] = *customParameters_;
  return compactJSON(request);
}

constinit kw::Singleton<ZIZCoreController> ZIZCoreController::shared_({
    .make =
        [] {
          // The endpoint URL is read once, when the controller is first made. Only a reset makes a
          // controller with the current endpoint.
          return std::make_shared<ZIZCoreController>(GADEndpoints::current().zizControllerURL(),
                                                     kFallbackPage);
        },
});

std::shared_ptr<ZIZCoreController> ZIZCoreController::sharedInstance() {
  return shared_.instance();
}

void ZIZCoreController::resetForTesting() {
  shared_.resetForTesting();
}

std::string ZIZCoreController::reportScript(const GADJSONSerializable& metadata,
                                            const GADJSONSerializable& request) {
  // The script is one call of kReportFunction with two arguments, F(metadataJSON,requestJSON). A
  // side that fails to serialize is written as (null) instead.
  return std::string(kReportFunction) + "(" + metadata.JSONStringValue().value_or("(null)") + "," +
         request.JSONStringValue().value_or("(null)") + ")";
}

void ZIZCoreController::reportActivityWithMetadata(const GADJSONSerializable& metadata,
                                                   const GADJSONSerializable& request) {
  // The script is invoked and no result is read, unlike stringByEvaluatingJavaScriptFromString,
  // which returns the script's string.
  container_->invokeJavaScriptFromString(reportScript(metadata, request));
}

std::string ZIZCoreController::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  return container_->stringByEvaluatingJavaScriptFromString(script);
}

constinit kw::Singleton<ZIZActivityReporter> ZIZActivityReporter::shared_({
    .make =
        [] { return std::make_shared<ZIZActivityReporter>(ZIZCoreController::sharedInstance()); },
});

std::shared_ptr<ZIZActivityReporter> ZIZActivityReporter::sharedInstance() {
  return shared_.instance();
}

void ZIZActivityReporter::resetForTesting() {
  shared_.resetForTesting();
}

void ZIZActivityReporter::reportWithAdUnitID(std::optional<std::string> adUnitID,
                                             std::optional<kw::Dictionary> customParameters) {
  reportWithRequest(
      ZIZActivityRequest(std::move(adUnitID), std::nullopt, std::move(customParameters)));
}

void ZIZActivityReporter::reportWithRequest(const ZIZActivityRequest& request) {
  // Metadata is built fresh for each report, so the device parameters are read at report time.
  controller_->reportActivityWithMetadata(ZIZCoreMetadata(), request);
}
