// The MRAID interceptor's class-wide state, as the ads core switches it: a count of slots that
// are requesting (raised on a request's start, given back when it ends), the allowed flag and
// the three implementation script addresses the SDK core's constants set.
//
// The count never goes below 0, and interception is enabled only while it is above 0: a give
// back without a raise (a cancel, an invalidation or a slot freed mid-request counted twice)
// cannot leave it at -1, where interception would be on for good.
//
// Thread-safe: one lock guards the state.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ads/core/seams/GADCreativeClasses.h"

class GADCountedMRAIDInterceptorSwitches : public GADMRAIDInterceptorSwitches {
 public:
  // The process's state, made on first use with the default paths on the script host.
  static GADCountedMRAIDInterceptorSwitches& shared();
  GADCountedMRAIDInterceptorSwitches() { resetToDefaultPaths(); }

  void enableCanInitWithRequest() override;
  void disableCanInitWithRequest() override;
  void allow() override;
  void disallow() override;
  void setBannerImplementationPath(const std::optional<std::string>& path) override;
  void setInterstitialImplementationPath(const std::optional<std::string>& path) override;
  void setExpandedBannerImplementationPath(const std::optional<std::string>& path) override;

  int64_t enableCount() const;
  bool isAllowed() const;
  // Allowed and the count above 0 (the stash is asked by the interceptor).
  bool isEnabledAndAllowed() const;
  std::optional<std::string> bannerImplementationPath() const;
  std::optional<std::string> interstitialImplementationPath() const;
  std::optional<std::string> expandedBannerImplementationPath() const;
  // Whether `url` is one of the three implementation URLs.
  bool urlIsAnImplementationPath(const std::string& url) const;
  void resetCanInitWithRequestCounter();
  // The paths "/mraid/v1/mraid_app_banner.js", "..._expanded_banner.js" and
  // "..._interstitial.js" on the script host ("DadozaScriptHost", by default
  // "http://mraid.dadoza.localhost").
  void resetToDefaultPaths();
  static std::string scriptHost();

 private:
  mutable std::mutex mutex_;
  int64_t count_ = 0;
  bool allowed_ = true;
  std::optional<std::string> banner_;
  std::optional<std::string> interstitial_;
  std::optional<std::string> expandedBanner_;
};
