// The MRAID interceptor's switches as the creative runtime keeps them: a count of slots that
// are requesting (raised on a request's start, lowered when it ends), the allowed flag and the
// three implementation script addresses the SDK core's constants set.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ads/core/GADCreativeClasses.h"

class GADCountedMRAIDInterceptorSwitches : public GADMRAIDInterceptorSwitches {
 public:
  void enableCanInitWithRequest() override;
  void disableCanInitWithRequest() override;
  void allow() override;
  void disallow() override;
  void setBannerImplementationPath(const std::optional<std::string>& path) override;
  void setInterstitialImplementationPath(const std::optional<std::string>& path) override;
  void setExpandedBannerImplementationPath(const std::optional<std::string>& path) override;

  int64_t enableCount() const;
  bool isAllowed() const;
  std::optional<std::string> bannerImplementationPath() const;
  std::optional<std::string> interstitialImplementationPath() const;
  std::optional<std::string> expandedBannerImplementationPath() const;
  void resetCanInitWithRequestCounter();

 private:
  mutable std::mutex mutex_;
  int64_t count_ = 0;
  bool allowed_ = true;
  std::optional<std::string> banner_;
  std::optional<std::string> interstitial_;
  std::optional<std::string> expandedBanner_;
};
