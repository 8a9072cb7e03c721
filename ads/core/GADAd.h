// GADAd: one ad response as the slot sees it; GADAdBanner and GADAdInterstitial add their
// interval; GADAdType says what a slot shows (a banner of a size, or an interstitial).
//
// The slot's road needs only what is here; the full model replaces this file.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ads/core/GADAdSize.h"
#include "ads/core/GADStatisticDictionary.h"
#include "platform/foundation/Value.h"

// Either an interstitial, or a banner identified by its GADAdSize; the factories are the only way
// to set either field.
class GADAdType {
 public:
  static std::shared_ptr<GADAdType> bannerAdTypeForSize(const GADAdSize& size);
  static std::shared_ptr<GADAdType> interstitialAdType();
  bool isInterstitial() const { return interstitial_; }
  const GADAdSize& adSize() const { return adSize_; }
  bool isValid() const;
  bool isEqual(const GADAdType& other) const;
  std::string description() const;

 private:
  bool interstitial_ = false;
  GADAdSize adSize_;
};

class GADAd {
 public:
  GADAd();
  // Virtual so that banner and interstitial ads can be destroyed through a GADAd pointer.
  virtual ~GADAd() = default;
  // The "ad" dictionary of the SDK core's "loadAd" message.
  explicit GADAd(const kw::Dictionary& dictionary);

  const std::shared_ptr<GADStatisticDictionary>& statistics() const { return statistics_; }
  const std::optional<std::string>& adBaseURL() const { return adBaseURL_; }
  const std::optional<std::string>& adHTML() const { return adHTML_; }
  void setAdHTML(std::optional<std::string> html) { adHTML_ = std::move(html); }
  const std::optional<std::string>& adURL() const { return adURL_; }
  void setAdURL(std::optional<std::string> url) { adURL_ = std::move(url); }
  uint64_t responseType() const { return responseType_; }
  void setResponseType(uint64_t type) { responseType_ = type; }
  bool isMRAIDEnabled() const { return MRAIDEnabled_; }
  void setMRAIDEnabled(bool enabled) { MRAIDEnabled_ = enabled; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  const GADAdSize& size() const { return size_; }
  double reloadInterval() const { return reloadInterval_; }
  void setReloadInterval(double seconds) { reloadInterval_ = seconds; }
  int64_t supportedOrientations() const { return supportedOrientations_; }
  void setSupportedOrientations(int64_t o) { supportedOrientations_ = o; }
  const std::optional<std::string>& debugDialog() const { return debugDialog_; }
  const std::optional<std::string>& customAdSizeString() const { return customAdSizeString_; }
  bool hasAdNetworkJavaScript() const { return hasAdNetworkJavaScript_; }
  const std::set<std::string>& impressionURLs() const { return impressionURLs_; }

 private:
  // Made by both constructors, so every ad, including subclass defaults, has one.
  std::shared_ptr<GADStatisticDictionary> statistics_;
  // The dictionary constructor sets this and adHTML_ only together, and only when the HTML is
  // non-empty.
  std::optional<std::string> adBaseURL_;
  std::optional<std::string> adHTML_;
  // Read from the dictionary only when the HTML route was not taken.
  std::optional<std::string> adURL_;
  uint64_t responseType_ = 0;
  bool MRAIDEnabled_ = false;
  // True by default, and this class offers no setter.
  bool scrollEnabled_ = true;
  GADAdSize size_;
  double reloadInterval_ = 0;
  // 0 only for a default-built ad; the dictionary constructor always stores 1, 2 or 3.
  int64_t supportedOrientations_ = 0;
  std::optional<std::string> debugDialog_;
  std::optional<std::string> customAdSizeString_;
  bool hasAdNetworkJavaScript_ = false;
  std::set<std::string> impressionURLs_;
};

class GADAdBanner : public GADAd {
 public:
  // Runs GADAd(), so the ad still gets its statistics dictionary, and the interval stays 0.
  GADAdBanner() = default;
  explicit GADAdBanner(const kw::Dictionary& dictionary);
  double refreshInterval() const { return refreshInterval_; }

 private:
  // Filled from "refresh_rate"; 0 when the key is missing or not a number.
  double refreshInterval_ = 0;
};

class GADAdInterstitial : public GADAd {
 public:
  GADAdInterstitial() = default;
  explicit GADAdInterstitial(const kw::Dictionary& dictionary);
  double interstitialTimeout() const { return interstitialTimeout_; }

 private:
  // Filled from "interstitial_timeout"; 0 when the key is missing or not a number.
  double interstitialTimeout_ = 0;
};
