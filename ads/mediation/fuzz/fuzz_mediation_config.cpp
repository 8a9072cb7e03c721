// Mediation responses come from the ad server: any bytes that parse as JSON must give a
// configuration or a code 7 error, with every setting inside its bounds and every network
// entry readable, without a crash or undefined behaviour.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ads/core/public/GADRequestError.h"
#include "ads/core/util/GADMacros.h"
#include "ads/mediation/GADMediationConfig.h"
#include "platform/foundation/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = kw::parseJson(input);
  if (!parsed.ok() || !parsed.value().isDictionary()) return 0;
  auto config = GADMediationConfig::initWithAppKey("unit/fuzz", *parsed.value().asDictionary());
  if (!config.ok()) {
    if (config.error().code != kGADErrorMediationDataError) __builtin_trap();
    return 0;
  }
  const GADMediationConfig& c = *config.value();
  if (!(c.adNetworkTimeout() > 0) || !std::isfinite(c.adNetworkTimeout())) __builtin_trap();
  if (c.bannerAnimationType() < 0 || c.bannerAnimationType() > 8) __builtin_trap();
  if (!(c.refreshInterval() < GADMediationConfig::kLongestRefreshInterval)) __builtin_trap();
  if (!c.adType()) __builtin_trap();
  for (const auto& network : c.adNetworkConfigs()) {
    (void)network->publisherID();
    (void)network->allocationIDString();
  }
  (void)c.qdata();
  (void)c.description();
  return 0;
}
