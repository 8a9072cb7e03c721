// The "ad" dictionary of an ad response comes from the ad server through the SDK core's page.
// Input: JSON text. Any object must make the three ad classes without undefined behaviour;
// the ads made keep only URLs that are URLs, an orientation of 1 to 3, and HTML only with a
// base URL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ads/core/fetching/GADAd.h"
#include "platform/foundation/Json.h"
#include "platform/text/URL.h"

namespace {

void check(const GADAd& ad) {
  if (ad.responseType() != kGADAdResponseTypeNone) __builtin_trap();
  if (ad.supportedOrientations() < 1 || ad.supportedOrientations() > 3) __builtin_trap();
  if (ad.adHTML().has_value() != ad.adBaseURL().has_value()) __builtin_trap();
  if (ad.adHTML() && ad.adURL()) __builtin_trap();
  for (const auto* set : {&ad.clickURLs(), &ad.impressionURLs(), &ad.manualImpressionURLs()}) {
    for (const std::string& url : *set) {
      if (!kw::isValidURL(url)) __builtin_trap();
    }
  }
  if (ad.adNetworkPassbackURL() && !ad.hasAdNetworkJavaScript()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kw::parseJson(text);
  if (!parsed.ok() || !parsed.value().isDictionary()) return 0;
  const kw::Dictionary& dictionary = *parsed.value().asDictionary();
  check(GADAd(dictionary));
  GADAdBanner banner(dictionary);
  check(banner);
  GADAdInterstitial interstitial(dictionary);
  check(interstitial);
  return 0;
}
