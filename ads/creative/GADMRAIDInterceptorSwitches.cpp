#include "ads/creative/GADMRAIDInterceptorSwitches.h"

void GADCountedMRAIDInterceptorSwitches::enableCanInitWithRequest() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void GADCountedMRAIDInterceptorSwitches::disableCanInitWithRequest() {
  std::lock_guard lock(mutex_);
  --count_;
}

void GADCountedMRAIDInterceptorSwitches::allow() {
  std::lock_guard lock(mutex_);
  allowed_ = true;
}

void GADCountedMRAIDInterceptorSwitches::disallow() {
  std::lock_guard lock(mutex_);
  allowed_ = false;
}

void GADCountedMRAIDInterceptorSwitches::setBannerImplementationPath(
    const std::optional<std::string>& path) {
  std::lock_guard lock(mutex_);
  banner_ = path;
}

void GADCountedMRAIDInterceptorSwitches::setInterstitialImplementationPath(
    const std::optional<std::string>& path) {
  std::lock_guard lock(mutex_);
  interstitial_ = path;
}

void GADCountedMRAIDInterceptorSwitches::setExpandedBannerImplementationPath(
    const std::optional<std::string>& path) {
  std::lock_guard lock(mutex_);
  expandedBanner_ = path;
}

int64_t GADCountedMRAIDInterceptorSwitches::enableCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool GADCountedMRAIDInterceptorSwitches::isAllowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

std::optional<std::string> GADCountedMRAIDInterceptorSwitches::bannerImplementationPath() const {
  std::lock_guard lock(mutex_);
  return banner_;
}

std::optional<std::string> GADCountedMRAIDInterceptorSwitches::interstitialImplementationPath()
    const {
  std::lock_guard lock(mutex_);
  return interstitial_;
}

std::optional<std::string> GADCountedMRAIDInterceptorSwitches::expandedBannerImplementationPath()
    const {
  std::lock_guard lock(mutex_);
  return expandedBanner_;
}

void GADCountedMRAIDInterceptorSwitches::resetCanInitWithRequestCounter() {
  std::lock_guard lock(mutex_);
  count_ = 0;
}
