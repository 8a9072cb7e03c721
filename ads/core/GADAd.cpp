/*
 * Builds ads and ad types from a response dictionary through three lookups that are lenient about
 * type. A missing key or a wrongly typed value reads as absent, or as 0 for numbers. GADAd's
 * dictionary constructor first runs the default constructor, so every ad gets a statistics
 * dictionary. The subclasses then add one number each.
 */
#include "ads/core/GADAd.h"

#include "ads/core/GADApplication.h"
#include "ads/core/GADCategories.h"
#include "platform/text/URL.h"

namespace {

std::optional<std::string> stringFor(const kw::Dictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->second.isString()) return std::nullopt;
  return *found->second.asString();
}

std::optional<std::string> urlFor(const kw::Dictionary& dictionary, std::string_view key) {
  auto text = stringFor(dictionary, key);
  // A string that kw::isValidURL rejects counts the same as a missing key.
  if (!text || !kw::isValidURL(*text)) return std::nullopt;
  return text;
}

double numberFor(const kw::Dictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  // Both integer and real values are accepted; anything else, including a numeric string, gives 0.
  if (found == dictionary.end() || !(found->second.isInteger() || found->second.isReal())) return 0;
  return found->second.doubleValue();
}

}  // namespace

std::shared_ptr<GADAdType> GADAdType::bannerAdTypeForSize(const GADAdSize& size) {
  auto type = std::make_shared<GADAdType>();
  type->adSize_ = size;
  return type;
}

std::shared_ptr<GADAdType> GADAdType::interstitialAdType() {
  auto type = std::make_shared<GADAdType>();
  type->interstitial_ = true;
  // The size is fixed at -1 by -1 with flags 0, so an interstitial's validity rests on its flag,
  // not on its size.
  type->adSize_ = GADAdSize{{-1, -1}, 0};
  return type;
}

bool GADAdType::isValid() const {
  return interstitial_ || GADAdSizeIsValid(adSize_);
}

bool GADAdType::isEqual(const GADAdType& other) const {
  // When either side is an interstitial, only the flags are compared: two interstitials are equal
  // whatever their sizes, and a banner never equals an interstitial.
  if (interstitial_ || other.interstitial_) return interstitial_ == other.interstitial_;
  return GADAdSizeEqualToSize(adSize_, other.adSize_);
}

std::string GADAdType::description() const {
  return interstitial_ ? "GADAdType interstitial type"
                       : "GADAdType banner with size: " + GADAdSizeToString(adSize_);
}

GADAd::GADAd()
    : statistics_(GADStatisticDictionary::make(GADStatisticDictionary::kDefaultQueueLabel,
                                               GADApplication::sharedApplicationPointer())) {}

GADAd::GADAd(const kw::Dictionary& dictionary) : GADAd() {
  auto html = stringFor(dictionary, "ad_html");
  auto base = urlFor(dictionary, "ad_base_url");
  // An empty "ad_html", or a missing or invalid base URL, drops both, and the ad falls back to
  // "ad_url".
  if (html && !html->empty() && base) {
    adHTML_ = html;
    adBaseURL_ = base;
  } else {
    adURL_ = urlFor(dictionary, "ad_url");
  }
  if (auto size = stringFor(dictionary, "ad_size"))
    size_ = GADAdSizeFromCGSize(CGSizeFromGADAdSizeString(*size));
  auto orientation = GADOrientationFromString(stringFor(dictionary, "orientation").value_or(""));
  // Any parsed value other than 2 or 3 becomes 1, including a missing key, which is parsed from
  // "".
  supportedOrientations_ = orientation == 2 || orientation == 3 ? orientation : 1;
  debugDialog_ = stringFor(dictionary, "debug_dialog");
}

GADAdBanner::GADAdBanner(const kw::Dictionary& dictionary)
    : GADAd(dictionary), refreshInterval_(numberFor(dictionary, "refresh_rate")) {}

GADAdInterstitial::GADAdInterstitial(const kw::Dictionary& dictionary)
    : GADAd(dictionary), interstitialTimeout_(numberFor(dictionary, "interstitial_timeout")) {}
