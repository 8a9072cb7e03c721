/*
 * Holds the process-wide switches the MRAID interceptor reads: a counter that cannot go below
 * zero, an allowed flag and three optional script URLs, each read and written under one mutex. The
 * default URLs join fixed paths to a script host read from the main bundle's settings, with
 * trailing slashes removed. A test-reset hook, registered during static initialization, returns
 * the shared object to a zero count, to allowed and to the default URLs.
 */
#include "ads/creative/GADMRAIDInterceptorSwitches.h"

#include "platform/device/MainBundle.h"
#include "platform/foundation/Singleton.h"

namespace {

// Runs the three resets in this order on each test reset; the flag exists only so that
// registration happens during static initialization.
[[maybe_unused]] const bool gSwitchesReset = kw::registerTestReset([] {
  auto& shared = GADCountedMRAIDInterceptorSwitches::shared();
  shared.resetCanInitWithRequestCounter();
  shared.allow();
  shared.resetToDefaultPaths();
});

std::string withoutTrailingSlash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

GADCountedMRAIDInterceptorSwitches& GADCountedMRAIDInterceptorSwitches::shared() {
  // Never deleted, so the object stays usable while other static objects are destroyed.
  static auto* switches = new GADCountedMRAIDInterceptorSwitches();  // lives for the process
  return *switches;
}

std::string GADCountedMRAIDInterceptorSwitches::scriptHost() {
  return withoutTrailingSlash(
      kw::MainBundle::setting("DadozaScriptHost", "http://mraid.dadoza.localhost"));
}

void GADCountedMRAIDInterceptorSwitches::resetToDefaultPaths() {
  // The host setting is read before the lock is taken; only the three assignments happen under it.
  const std::string host = scriptHost();
  std::lock_guard lock(mutex_);
  banner_ = host + "/mraid/v1/mraid_app_banner.js";
  expandedBanner_ = host + "/mraid/v1/mraid_app_expanded_banner.js";
  interstitial_ = host + "/mraid/v1/mraid_app_interstitial.js";
}

void GADCountedMRAIDInterceptorSwitches::enableCanInitWithRequest() {
  std::lock_guard lock(mutex_);
  // The count has no upper bound, so each enable must be matched by a disable, or by a counter
  // reset, before interception turns off.
  ++count_;
}

void GADCountedMRAIDInterceptorSwitches::disableCanInitWithRequest() {
  std::lock_guard lock(mutex_);
  if (count_ > 0) --count_;
}

void GADCountedMRAIDInterceptorSwitches::allow() {
  std::lock_guard lock(mutex_);
  allowed_ = true;
}

void GADCountedMRAIDInterceptorSwitches::disallow() {
  std::lock_guard lock(mutex_);
  allowed_ = false;
}

bool GADCountedMRAIDInterceptorSwitches::isEnabledAndAllowed() const {
  std::lock_guard lock(mutex_);
  // Both must hold: a disallow turns interception off whatever the count, and a count of 0 turns
  // it off even when allowed.
  return allowed_ && count_ > 0;
}

void GADCountedMRAIDInterceptorSwitches::setBannerImplementationPath(
    const std::optional<std::string>& path) {
  std::lock_guard lock(mutex_);
  // nullopt clears the URL; scriptForView then returns nullopt for that kind of ad, and the
  // request fails.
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

bool GADCountedMRAIDInterceptorSwitches::urlIsAnImplementationPath(const std::string& url) const {
  std::lock_guard lock(mutex_);
  // A cleared path never equals any URL, so only set paths match; the comparison is exact, with no
  // normalization.
  return url == banner_ || url == interstitial_ || url == expandedBanner_;
}

void GADCountedMRAIDInterceptorSwitches::resetCanInitWithRequestCounter() {
  std::lock_guard lock(mutex_);
  count_ = 0;
}
