// GADMediationConfig: the mediation configuration of one ad response, the ads core's GADMConfig
// as the mediation library makes it. It reads the response's JSON: the ad type it was made for
// ("ad_type"), the networks to ask in order ("ad_networks"), the time each may take, the banner
// refresh interval and animation, the ping templates and the server's opaque "qdata".
//
// Server numbers are read strictly: a setting that is not an integer within 64 bits (a real
// beyond the range, a numeric text too long to hold) is ignored like any wrongly typed value,
// and a network time-out of zero or less keeps the default 10 seconds.
//
// A plain value made once per response; read on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/core/public/GADRequestError.h"
#include "ads/core/seams/GADMToGADGlue.h"
#include "ads/mediation/GADMAdNetworkConfig.h"
#include "platform/foundation/Value.h"

class GADMediationConfig : public GADMConfig {
 public:
  static constexpr int64_t kDefaultBannerAnimationType = 8;
  static constexpr double kDefaultAdNetworkTimeout = 10.0;
  static constexpr double kLongestRefreshInterval = 30000.0;

  // The configuration of `configDict` for the ad unit `appKey`, or the GADRequestError (code 7)
  // that ended parsing. Networks whose adapter is missing stay, with the reason logged.
  static kw::Result<std::shared_ptr<GADMediationConfig>> initWithAppKey(
      const std::string& appKey, const kw::Dictionary& configDict);

  // "ad_type" of `configDict` by adTypeFromString.
  static std::shared_ptr<GADAdType> peekAdTypeFromConfig(const kw::Dictionary& configDict);
  // The ad type of a name, or the invalid banner type (-1, -1) for any other text.
  static std::shared_ptr<GADAdType> adTypeFromString(std::string_view name);

  const std::string& appKey() const { return appKey_; }
  const std::vector<std::shared_ptr<GADMAdNetworkConfig>>& adNetworkConfigs() const {
    return adNetworkConfigs_;
  }
  double refreshInterval() const override { return refreshInterval_; }
  // 30000 s or more is stored as 0 (no refresh).
  void setRefreshInterval(double seconds);
  int64_t bannerAnimationType() const { return bannerAnimationType_; }
  double adNetworkTimeout() const { return adNetworkTimeout_; }
  const std::optional<kw::Array>& impressionURLs() const { return impressionURLs_; }
  const std::optional<kw::Array>& clickURLs() const { return clickURLs_; }
  const std::optional<kw::Array>& noFillURLs() const { return noFillURLs_; }
  // The server's "qdata" as ping text (nullopt when there is none).
  std::optional<std::string> qdata() const;
  const std::optional<kw::Value>& qdataValue() const { return qdata_; }
  std::shared_ptr<GADAdType> adType() const override { return adType_; }
  void setAdType(std::shared_ptr<GADAdType> type) override { adType_ = std::move(type); }

  std::string description() const;

  // Reads a server number as the platform's integerValue would, refusing what a 64-bit
  // integer cannot hold; nullopt for anything else.
  static std::optional<int64_t> checkedIntegerValue(const kw::Value& value);

 private:
  explicit GADMediationConfig(std::string appKey);
  void parseSettingsConfig(const kw::Dictionary& settings);
  kw::Status parseConfig(const kw::Dictionary& configDict);

  std::string appKey_;
  std::vector<std::shared_ptr<GADMAdNetworkConfig>> adNetworkConfigs_;
  double refreshInterval_ = 0;
  int64_t bannerAnimationType_ = kDefaultBannerAnimationType;
  double adNetworkTimeout_ = kDefaultAdNetworkTimeout;
  std::optional<kw::Array> impressionURLs_;
  std::optional<kw::Array> clickURLs_;
  std::optional<kw::Array> noFillURLs_;
  std::optional<kw::Value> qdata_;
  std::shared_ptr<GADAdType> adType_;
};
