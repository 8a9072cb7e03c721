/*
 * Reads an ad response dictionary into a GADAd, keeping only values of the expected kind, and
 * implements GADAdType's equality, hash, validity and text. Each helper looks up one key and
 * returns nothing for an absent key or a value of another kind. readDictionary chains these
 * helpers from the base constructor. The banner and interstitial constructors then read one extra
 * number from the same dictionary.
 */
#include "ads/core/fetching/GADAd.h"

#include <functional>

#include "ads/core/device/GADApplication.h"
#include "ads/core/fetching/GADSwipeToViewControllerConfigurations.h"
#include "ads/core/stats/GADStatisticDictionary.h"
#include "ads/core/util/GADCategories.h"
#include "ads/core/util/GADMacros.h"
#include "platform/text/URL.h"
#include "platform/uikit/UIGeometry.h"

namespace {

// Points into the dictionary, so it is valid only while the dictionary is unchanged; null when the
// key is absent.
const kw::Value* valueFor(const kw::Dictionary& dictionary, std::string_view key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

// The text under `key`, when it is one.
std::optional<std::string> textFor(const kw::Dictionary& dictionary, std::string_view key) {
  const kw::Value* value = valueFor(dictionary, key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return *value->asString();
}

// The text under `key` when it forms a URL.
std::optional<std::string> urlFor(const kw::Dictionary& dictionary, std::string_view key) {
  std::optional<std::string> text = textFor(dictionary, key);
  if (!text || !kw::isValidURL(*text)) return std::nullopt;
  return text;
}

// The URLs of the string list under `key`; nothing when it is no list or none forms a URL.
std::optional<std::vector<std::string>> urlsFor(const kw::Dictionary& dictionary,
                                                std::string_view key) {
  const kw::Value* value = valueFor(dictionary, key);
  if (value == nullptr || !value->isArray()) return std::nullopt;
  return GADURLArrayFromStrings(*value->asArray());
}

// Inserting into a set drops a URL already present, whether repeated in this list or added
// earlier.
void addAll(std::set<std::string>& set, const std::optional<std::vector<std::string>>& urls) {
  if (urls) set.insert(urls->begin(), urls->end());
}

// A number under `key` as seconds; nothing for any other kind of value.
std::optional<double> numberFor(const kw::Dictionary& dictionary, std::string_view key) {
  const kw::Value* value = valueFor(dictionary, key);
  // Any number is taken as it is, including zero or a negative one; there is no range check.
  if (value == nullptr || !value->isNumber()) return std::nullopt;
  return value->doubleValue();
}

}  // namespace

GADAd::GADAd()
    : statistics_(GADStatisticDictionary::make(GADStatisticDictionary::kDefaultQueueLabel,
                                               GADApplication::sharedApplicationPointer())) {}

GADAd::GADAd(const kw::Dictionary& dictionary) : GADAd() {
  readDictionary(dictionary);
}

void GADAd::readDictionary(const kw::Dictionary& dictionary) {
  std::optional<std::string> html = textFor(dictionary, "ad_html");
  std::optional<std::string> baseURL = urlFor(dictionary, "ad_base_url");
  // HTML is kept only when it is non-empty and its base URL is valid; otherwise both stay absent
  // and ad_url is read instead. So a response with HTML but a bad base URL falls back to the ad
  // URL.
  if (html && !html->empty() && baseURL) {
    adHTML_ = std::move(html);
    adBaseURL_ = std::move(baseURL);
  } else {
    adURL_ = urlFor(dictionary, "ad_url");
  }

  std::optional<std::string> sizeText = textFor(dictionary, "ad_size");
  // A missing or non-text size is handed to the size parser as an empty text.
  size_ = GADAdSizeFromCGSize(CGSizeFromGADAdSizeString(sizeText.value_or("")));

  int64_t orientation = GADOrientationFromString(textFor(dictionary, "orientation").value_or(""));
  // Only 2 and 3 survive; any other parsed value becomes 1, so an ad read from a dictionary never
  // has 0. Example: a parsed 0 or 4 is stored as 1.
  supportedOrientations_ = (orientation == 2 || orientation == 3) ? orientation : 1;

  // The flag is taken only from a number. The passback URL is read only when that flag is true and
  // otherwise stays absent.
  if (const kw::Value* javascript = valueFor(dictionary, "ad_is_javascript");
      javascript != nullptr && javascript->isNumber()) {
    hasAdNetworkJavaScript_ = javascript->boolValue();
    if (hasAdNetworkJavaScript_) adNetworkPassbackURL_ = urlFor(dictionary, "ad_passback_url");
  }

  debugDialog_ = textFor(dictionary, "debug_dialog");

  // A non-dictionary active_view value leaves the configurations absent.
  if (const kw::Value* activeView = valueFor(dictionary, "active_view")) {
    if (const kw::Dictionary* configurations = activeView->asDictionary()) {
      activeViewConfigurations_ = *configurations;
    }
  }

  std::optional<kw::Dictionary> swipe;
  if (const kw::Value* value = valueFor(dictionary, "swipe_to_viewcontroller")) {
    if (const kw::Dictionary* configurations = value->asDictionary()) swipe = *configurations;
  }
  // make is called in every case, with nullopt when the key is missing or not a dictionary.
  swipeConfigurations_ = GADSwipeToViewControllerConfigurations::make(swipe);

  // Each list is merged into its set; a missing key or a non-list value adds nothing.
  addClickURLsFromArray(urlsFor(dictionary, "click_urls"));
  addImpressionURLsFromArray(urlsFor(dictionary, "impression_urls"));
  addManualImpressionURLsFromArray(urlsFor(dictionary, "manual_impression_urls"));
}

void GADAd::addClickURLsFromArray(const std::optional<std::vector<std::string>>& urls) {
  addAll(clickURLs_, urls);
}

void GADAd::addImpressionURLsFromArray(const std::optional<std::vector<std::string>>& urls) {
  addAll(impressionURLs_, urls);
}

void GADAd::addManualImpressionURLsFromArray(const std::optional<std::vector<std::string>>& urls) {
  addAll(manualImpressionURLs_, urls);
}

GADAdBanner::GADAdBanner(const kw::Dictionary& dictionary) : GADAd(dictionary) {
  // Runs after the base constructor has read the whole dictionary; a missing or non-number
  // refresh_rate leaves 0.
  refreshInterval_ = numberFor(dictionary, "refresh_rate").value_or(0);
}

GADAdInterstitial::GADAdInterstitial(const kw::Dictionary& dictionary) : GADAd(dictionary) {
  // Same rule as the banner: a missing or non-number timeout leaves 0.
  interstitialTimeout_ = numberFor(dictionary, "interstitial_timeout").value_or(0);
}

std::shared_ptr<GADAdType> GADAdType::bannerAdTypeForSize(const GADAdSize& size) {
  return std::make_shared<GADAdType>(size);
}

std::shared_ptr<GADAdType> GADAdType::interstitialAdType() {
  return std::make_shared<GADAdType>(ForInterstitial{});
}

bool GADAdType::isEqual(const GADAdType& other) const {
  if (this == &other) return true;
  // Any two interstitials are equal, whatever size either stores.
  if (isInterstitial_ && other.isInterstitial_) return true;
  // A banner never equals an interstitial, even of the same recorded size.
  if (isInterstitial_ != other.isInterstitial_) return false;
  return GADAdSizeEqualToSize(adSize_, other.adSize_);
}

uint64_t GADAdType::hash() const {
  // All interstitials share hash 1, matching isEqual treating them all as equal. A banner hashes
  // the text of its size, a space and its flags.
  if (isInterstitial_) return 1;
  std::string text = kw::NSStringFromCGSize(adSize_.size) + " " + std::to_string(adSize_.flags);
  return std::hash<std::string>{}(text);
}

bool GADAdType::isValid() const {
  // An interstitial counts as valid even though its size is the invalid one.
  return isInterstitial_ || GADAdSizeIsValid(adSize_);
}

std::string GADAdType::description() const {
  if (isInterstitial_) return "GADAdType interstitial type";
  return "GADAdType banner with size: " + GADAdSizeToString(adSize_);
}
