// GADAd: one ad response as the ads core sees it: the creative (HTML with its base URL, or a
// URL to load it from), its size, orientation limits, refresh interval, tracking URL sets,
// active-view and swipe settings, the response type the fetcher decides and a few flags.
// Made from the SDK core's "loadAd" dictionary or empty with an ad URL; a fetcher completes
// it. GADAdBanner and GADAdInterstitial add one number each; GADAdType says what a slot shows.
//
// Not thread-safe: an ad is made, completed and shown on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/core/public/GADAdSize.h"
#include "platform/foundation/Value.h"

class GADStatisticDictionary;
class GADSwipeToViewControllerConfigurations;

// What the fetcher made of a response (kept on the ad).
enum GADAdResponseType : uint64_t {
  kGADAdResponseTypeNone = 0,  // cannot be used
  kGADAdResponseTypeHTML = 1,
  kGADAdResponseTypeMediation = 2,
  kGADAdResponseTypeNative = 3,
  kGADAdResponseTypeCustomRendering = 4,
};

class GADAd {
 public:
  // An empty ad: empty URL sets, fresh statistics, scrolling on, everything else zero or absent.
  GADAd();
  // The "ad" dictionary of the SDK core's message, read into an empty ad.
  explicit GADAd(const kw::Dictionary& dictionary);
  virtual ~GADAd() = default;
  GADAd(const GADAd&) = delete;
  GADAd& operator=(const GADAd&) = delete;

  const std::shared_ptr<GADStatisticDictionary>& statistics() const { return statistics_; }

  const std::optional<std::string>& adBaseURL() const { return adBaseURL_; }
  void setAdBaseURL(std::optional<std::string> url) { adBaseURL_ = std::move(url); }
  const std::optional<std::string>& adHTML() const { return adHTML_; }
  void setAdHTML(std::optional<std::string> html) { adHTML_ = std::move(html); }
  const std::optional<std::string>& adURL() const { return adURL_; }
  void setAdURL(std::optional<std::string> url) { adURL_ = std::move(url); }

  // Sets: a URL listed twice is kept once.
  const std::set<std::string>& clickURLs() const { return clickURLs_; }
  const std::set<std::string>& impressionURLs() const { return impressionURLs_; }
  const std::set<std::string>& manualImpressionURLs() const { return manualImpressionURLs_; }
  // Each add every element of `urls`; nothing for an absent list.
  void addClickURLsFromArray(const std::optional<std::vector<std::string>>& urls);
  void addImpressionURLsFromArray(const std::optional<std::vector<std::string>>& urls);
  void addManualImpressionURLsFromArray(const std::optional<std::vector<std::string>>& urls);

  const std::optional<kw::Dictionary>& activeViewConfigurations() const {
    return activeViewConfigurations_;
  }
  void setActiveViewConfigurations(std::optional<kw::Dictionary> configurations) {
    activeViewConfigurations_ = std::move(configurations);
  }
  const std::shared_ptr<GADSwipeToViewControllerConfigurations>&
  swipeToViewControllerConfigurations() const {
    return swipeConfigurations_;
  }
  void setSwipeToViewControllerConfigurations(
      std::shared_ptr<GADSwipeToViewControllerConfigurations> configurations) {
    swipeConfigurations_ = std::move(configurations);
  }

  uint64_t responseType() const { return responseType_; }
  void setResponseType(uint64_t type) { responseType_ = type; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
  bool isMRAIDEnabled() const { return MRAIDEnabled_; }
  void setMRAIDEnabled(bool enabled) { MRAIDEnabled_ = enabled; }
  const GADAdSize& size() const { return size_; }
  void setSize(const GADAdSize& size) { size_ = size; }
  // Seconds, from the response headers; 0 at creation.
  double reloadInterval() const { return reloadInterval_; }
  void setReloadInterval(double seconds) { reloadInterval_ = seconds; }
  // 0 none given, 1 any, 2 portrait, 3 landscape.
  int64_t supportedOrientations() const { return supportedOrientations_; }
  void setSupportedOrientations(int64_t orientations) { supportedOrientations_ = orientations; }
  const std::optional<std::string>& debugDialog() const { return debugDialog_; }
  void setDebugDialog(std::optional<std::string> text) { debugDialog_ = std::move(text); }
  const std::optional<std::string>& customAdSizeString() const { return customAdSizeString_; }
  void setCustomAdSizeString(std::optional<std::string> text) {
    customAdSizeString_ = std::move(text);
  }
  bool hasAdNetworkJavaScript() const { return hasAdNetworkJavaScript_; }
  const std::optional<std::string>& adNetworkPassbackURL() const { return adNetworkPassbackURL_; }

 private:
  void readDictionary(const kw::Dictionary& dictionary);

  std::shared_ptr<GADStatisticDictionary> statistics_;
  std::optional<std::string> adBaseURL_;
  std::optional<std::string> adHTML_;
  std::optional<std::string> adURL_;
  std::set<std::string> clickURLs_;
  std::set<std::string> impressionURLs_;
  std::set<std::string> manualImpressionURLs_;
  std::optional<kw::Dictionary> activeViewConfigurations_;
  std::shared_ptr<GADSwipeToViewControllerConfigurations> swipeConfigurations_;
  uint64_t responseType_ = kGADAdResponseTypeNone;
  bool scrollEnabled_ = true;
  bool MRAIDEnabled_ = false;
  GADAdSize size_{};
  double reloadInterval_ = 0;
  int64_t supportedOrientations_ = 0;
  std::optional<std::string> debugDialog_;
  std::optional<std::string> customAdSizeString_;
  bool hasAdNetworkJavaScript_ = false;
  std::optional<std::string> adNetworkPassbackURL_;
};

class GADAdBanner : public GADAd {
 public:
  GADAdBanner() = default;
  // Also "refresh_rate", taken only when it is a number.
  explicit GADAdBanner(const kw::Dictionary& dictionary);
  double refreshInterval() const { return refreshInterval_; }
  void setRefreshInterval(double seconds) { refreshInterval_ = seconds; }

 private:
  double refreshInterval_ = 0;
};

class GADAdInterstitial : public GADAd {
 public:
  GADAdInterstitial() = default;
  // Also "interstitial_timeout", taken only when it is a number.
  explicit GADAdInterstitial(const kw::Dictionary& dictionary);
  double interstitialTimeout() const { return interstitialTimeout_; }
  void setInterstitialTimeout(double seconds) { interstitialTimeout_ = seconds; }

 private:
  double interstitialTimeout_ = 0;
};

// What a slot shows: a banner of a size, or an interstitial (size (-1, -1), flags 0).
class GADAdType {
 public:
  static std::shared_ptr<GADAdType> bannerAdTypeForSize(const GADAdSize& size);
  static std::shared_ptr<GADAdType> interstitialAdType();
  explicit GADAdType(const GADAdSize& size) : adSize_(size) {}
  struct ForInterstitial {};
  explicit GADAdType(ForInterstitial) : isInterstitial_(true), adSize_(kGADAdSizeInvalid) {}

  bool isInterstitial() const { return isInterstitial_; }
  const GADAdSize& adSize() const { return adSize_; }
  void setAdSize(const GADAdSize& size) { adSize_ = size; }

  // Both interstitial, or both banners of equal sizes.
  bool isEqual(const GADAdType& other) const;
  friend bool operator==(const GADAdType& a, const GADAdType& b) { return a.isEqual(b); }
  // 1 for an interstitial; otherwise the text hash of the size and its flags.
  uint64_t hash() const;
  // An interstitial, or a banner of a valid size.
  bool isValid() const;
  std::string description() const;

 private:
  bool isInterstitial_ = false;
  GADAdSize adSize_;
};
