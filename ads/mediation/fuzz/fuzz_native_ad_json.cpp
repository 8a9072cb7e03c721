// Native-ad JSON comes from creatives and from the support page: any bytes that parse as JSON
// must pick at most one kind of ad, and an ad the kind accepts always has its required fields;
// an attribution is whole or absent. No crash, no undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ads/mediation/GADNativeAd.h"
#include "platform/foundation/Json.h"

namespace {

void checkAppInstall(const kw::Dictionary& adObject) {
  auto ad = GADNativeAppInstallAd::initWithDictionary(adObject);
  if (!ad) return;
  if (ad->dadozaClickTrackingURLString().empty()) __builtin_trap();
  (void)ad->headline();
  (void)ad->callToAction();
  auto required = ad->assetsRequiredToBeDisplayed();
  if (!required || !required->contains("icon")) __builtin_trap();
  if (ad->hasAttributionInformation() != ad->attributionText().has_value()) __builtin_trap();
  if (ad->hasAttributionInformation() != required->contains("attributionIcon")) __builtin_trap();
}

void checkContent(const kw::Dictionary& adObject) {
  auto ad = GADNativeContentAd::initWithDictionary(adObject);
  if (!ad) return;
  if (ad->dadozaClickTrackingURLString().empty()) __builtin_trap();
  (void)ad->headline();
  (void)ad->body();
  auto required = ad->assetsRequiredToBeDisplayed();
  if (!required || !required->contains("body")) __builtin_trap();
  if (ad->hasAttributionInformation() != ad->attributionText().has_value()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = kw::parseJson(input);
  if (!parsed.ok() || !parsed.value().isDictionary()) return 0;
  const kw::Dictionary& configuration = *parsed.value().asDictionary();
  const GADNativeAdClass* adClass = GADNativeAd::classFromAdConfigurationDictionary(configuration);
  auto adObject = GADNativeAd::firstAdObjectInAdConfigurationDictionary(configuration);
  if (adClass && !adObject) __builtin_trap();
  if (!adObject) return 0;
  checkAppInstall(*adObject);
  checkContent(*adObject);
  // The kind the table picks makes an ad of its own class, or none.
  if (adClass) {
    auto ad = adClass->initWithDictionary(*adObject);
    if (ad && ad->adClass() != adClass) __builtin_trap();
  }
  return 0;
}
