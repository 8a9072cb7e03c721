/*
 * Builds a GADMediationConfig from a response dictionary. The ad type is peeked first. Then
 * parseConfig reads the optional settings, keeps "qdata" as its raw value, and turns each
 * dictionary in "ad_networks" into a network config. Settings numbers pass through
 * checkedIntegerValue, which accepts integers, booleans, in-range reals and texts with a leading
 * integer. Anything else leaves the field at its earlier value.
 */
#include "ads/mediation/GADMediationConfig.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ads/core/util/GADMacros.h"

namespace {

// Copies the array under `key`. A missing key and a value of any other type both give nullopt, so
// the caller's field keeps its earlier value.
std::optional<kw::Array> arrayFor(const kw::Dictionary& d, std::string_view key) {
  auto found = d.find(key);
  if (found == d.end() || !found->second.isArray()) return std::nullopt;
  return *found->second.asArray();
}

// The leading integer of a text as integerValue reads it (spaces, a sign, digits), or nullopt
// when there are no digits or they overflow 64 bits.
std::optional<int64_t> leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Only one sign is read, so "+-5" stops at the second sign and has no digits.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digitsStart = i;
  // Accumulated as a negative number, which reaches INT64_MIN.
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Stops before value * 10 - digit would pass INT64_MIN; the truncating division makes the
    // bound exact. For example, "-9223372036854775808" fits, but "-9223372036854775809" hits this
    // check on its last digit.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  // Text after the digits is ignored: "12px" gives 12, while "px12" gives nullopt.
  if (i == digitsStart) return std::nullopt;
  if (negative) return value;
  // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus sign is
  // refused.
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace

std::optional<int64_t> GADMediationConfig::checkedIntegerValue(const kw::Value& value) {
  // The kinds are tried in this order: integer, boolean as 1 or 0, real, then text.
  if (const int64_t* integer = value.asInteger()) return *integer;
  if (const bool* boolean = value.asBoolean()) return *boolean ? 1 : 0;
  if (const double* real = value.asReal()) {
    // 2^63 is exact as a double; everything in [-2^63, 2^63) truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN and infinities fail isfinite. The cast truncates toward zero, so 2.9 gives 2 and -2.9
    // gives -2.
    if (!std::isfinite(*real) || *real >= kLimit || *real < -kLimit) return std::nullopt;
    return static_cast<int64_t>(*real);
  }
  if (const std::string* text = value.asString()) return leadingInteger(*text);
  return std::nullopt;
}

GADMediationConfig::GADMediationConfig(std::string appKey) : appKey_(std::move(appKey)) {}

kw::Result<std::shared_ptr<GADMediationConfig>> GADMediationConfig::initWithAppKey(
    const std::string& appKey, const kw::Dictionary& configDict) {
  std::shared_ptr<GADMediationConfig> config(new GADMediationConfig(appKey));
  // The ad type is set before parsing. A parse error drops the whole configuration, including any
  // networks already read.
  config->adType_ = peekAdTypeFromConfig(configDict);
  KW_RETURN_IF_ERROR(config->parseConfig(configDict));
  return config;
}

kw::Status GADMediationConfig::parseConfig(const kw::Dictionary& configDict) {
  if (auto settings = configDict.find("settings");
      settings != configDict.end() && settings->second.isDictionary())
    parseSettingsConfig(*settings->second.asDictionary());
  // Stored whatever its type; qdata() converts it to text only when asked.
  if (auto qdata = configDict.find("qdata"); qdata != configDict.end()) qdata_ = qdata->second;
  auto networks = configDict.find("ad_networks");
  // A missing or non-array "ad_networks" is the one structural error here. Elements inside it that
  // are not dictionaries are skipped.
  if (networks == configDict.end() || !networks->second.isArray())
    return GADRequestError::errorWithCode(kGADErrorMediationDataError).error();
  for (const kw::Value& element : *networks->second.asArray()) {
    const kw::Dictionary* dictionary = element.asDictionary();
    if (!dictionary) continue;
    std::optional<GADRequestError> error;
    auto network = GADMAdNetworkConfig::initWithDictionary(*dictionary, &error);
    // A network returned alongside an error is still kept. An adapter error is logged and parsing
    // goes on; any other error code ends parsing.
    if (network) adNetworkConfigs_.push_back(std::move(network));
    if (!error) continue;
    if (error->code != kGADErrorMediationAdapterError) return error->error();
    GADMacros::pubLog(error->localizedDescription());
  }
  return kw::Status();
}

void GADMediationConfig::parseSettingsConfig(const kw::Dictionary& settings) {
  auto integer = [&](std::string_view key) -> std::optional<int64_t> {
    auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    return checkedIntegerValue(found->second);
  };
  // For example, refresh 60 is stored as 60, while refresh 30000 becomes 0. An
  // ad_network_timeout_millis of 2500 becomes 2.5 seconds.
  if (auto refresh = integer("refresh")) setRefreshInterval(static_cast<double>(*refresh));
  // Zero or less would time every network out at once.
  if (auto millis = integer("ad_network_timeout_millis"); millis && *millis > 0)
    adNetworkTimeout_ = static_cast<double>(*millis) / 1000.0;
  // Values outside 0 to 8 keep the default of 8.
  if (auto animation = integer("ad_transition_anim");
      animation && *animation >= 0 && *animation <= 8)
    bannerAnimationType_ = *animation;
  // Only arrays replace the ping lists. Their elements are kept as they are, whatever their type.
  if (auto urls = arrayFor(settings, "imp_urls")) impressionURLs_ = std::move(urls);
  if (auto urls = arrayFor(settings, "click_urls")) clickURLs_ = std::move(urls);
  if (auto urls = arrayFor(settings, "nofill_urls")) noFillURLs_ = std::move(urls);
}

void GADMediationConfig::setRefreshInterval(double seconds) {
  refreshInterval_ = seconds < kLongestRefreshInterval ? seconds : 0;
}

std::optional<std::string> GADMediationConfig::qdata() const {
  // Text is returned as it is, numbers as their stringValue, and any other value as its
  // description.
  if (!qdata_ || qdata_->isNull()) return std::nullopt;
  if (const std::string* text = qdata_->asString()) return *text;
  if (qdata_->isNumber()) return qdata_->stringValue();
  return qdata_->description();
}

std::shared_ptr<GADAdType> GADMediationConfig::peekAdTypeFromConfig(
    const kw::Dictionary& configDict) {
  auto found = configDict.find("ad_type");
  const std::string* name = found == configDict.end() ? nullptr : found->second.asString();
  // A missing or non-string "ad_type" becomes the empty name, which maps to the invalid banner
  // type.
  return adTypeFromString(name ? std::string_view(*name) : std::string_view());
}

std::shared_ptr<GADAdType> GADMediationConfig::adTypeFromString(std::string_view name) {
  struct Named {
    std::string_view name;
    GADAdSize size;
  };
  static constexpr Named kBanners[] = {
      {"banner", kGADAdSizeBanner},           {"largebanner", kGADAdSizeLargeBanner},
      {"mrec", kGADAdSizeMediumRectangle},    {"fullbanner", kGADAdSizeFullBanner},
      {"leaderboard", kGADAdSizeLeaderboard}, {"skyscraper", kGADAdSizeSkyscraper},
  };
  if (name == "interstitial") return GADAdType::interstitialAdType();
  for (const Named& banner : kBanners) {
    // Names match exactly and case-sensitively, so "Banner" gives the invalid banner type.
    if (banner.name == name) return GADAdType::bannerAdTypeForSize(banner.size);
  }
  return GADAdType::bannerAdTypeForSize(kGADAdSizeInvalid);
}

std::string GADMediationConfig::description() const {
  // Networks print one per indented line inside parentheses; an empty list prints "()".
  std::string networks = "(";
  for (const auto& network : adNetworkConfigs_) networks += "\n    " + network->description();
  networks += adNetworkConfigs_.empty() ? ")" : "\n)";
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " refresh:%f transition:%ld", refreshInterval_,
                static_cast<long>(bannerAnimationType_));
  return "<GADMConfig: " + appKey_ + ">:\nqdata:" + qdata().value_or("(null)") +
         " adTypeString:" + (adType_ ? adType_->description() : "(null)") + numbers +
         " ad_networks:" + networks;
}
