/*
 * Builds the endpoint set. current() returns a test override when one is set; otherwise it reads
 * each setting with its default and checks the https-only ones, falling back with a log line when
 * a value is refused. The URL methods strip trailing slashes from a base and join it to a fixed
 * path. The override sits behind one mutex, so tests may set it while other threads read it.
 */
#include "ads/core/fetching/GADEndpoints.h"

#include <mutex>

#include "platform/device/MainBundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Singleton.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

namespace {

// These are the setting names looked up through MainBundle::setting; the paths below are appended
// to base URLs.
constexpr const char* kAdServerKey = "DadozaAdServer";
constexpr const char* kPublisherAdServerKey = "DadozaPublisherAdServer";
constexpr const char* kNetworkProbeHostKey = "DadozaNetworkProbeHost";
constexpr const char* kAdEventServerKey = "DadozaAdEventServer";
constexpr const char* kAdReportServerKey = "DadozaAdReportServer";
constexpr const char* kZIZControllerServerKey = "DadozaZIZControllerServer";
constexpr const char* kDefaultAdServer = "https://ads.dadoza.localhost";
constexpr const char* kDefaultPublisherAdServer = "https://pubads.dadoza.localhost";
constexpr const char* kSDKCorePath = "/mads/static/sdk/native/sdk-core-v40.html";
constexpr const char* kBadAdReportPath = "/s/reportAd";
constexpr const char* kZIZControllerPath = "/mads/static/sdk/native/controller.html";

// Function-local statics are built on first use, so current() or setForTesting called from another
// static initializer still finds them constructed.
kw::Mutex& overrideMutex() {
  static kw::Mutex mutex;
  return mutex;
}

std::optional<GADEndpoints>& endpointOverride() {
  static std::optional<GADEndpoints> endpoints;
  return endpoints;
}

// Registers a test reset that drops the override, so each test starts from the configuration.
[[maybe_unused]] const bool gEndpointReset =
    kw::registerTestReset([] { GADEndpoints::setForTesting(std::nullopt); });

std::string withoutTrailingSlash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// The configured base URL of `key` when it is https; otherwise `fallback`, with a log line
// for a value that was refused.
std::string httpsSetting(const char* key, const std::string& fallback) {
  const std::string value = kw::MainBundle::setting(key, fallback);
  // A value equal to the fallback passes unchecked, so with an empty fallback an unset key comes
  // back empty.
  if (value == fallback || kw::isHTTPSURL(value)) return value;
  kw::log("<Dadoza> Ignoring " + std::string(key) + " \"" + value + "\": it must be an https URL.");
  return fallback;
}

}  // namespace

GADEndpoints GADEndpoints::current() {
  {
    kw::MutexLock lock(overrideMutex());
    // The lock covers only the override check; the settings are read after it is released.
    if (endpointOverride()) return *endpointOverride();
  }
  GADEndpoints endpoints{kw::MainBundle::setting(kAdServerKey, kDefaultAdServer),
                         kw::MainBundle::setting(kPublisherAdServerKey, kDefaultPublisherAdServer),
                         kw::MainBundle::setting(kNetworkProbeHostKey, ""),
                         kw::MainBundle::setting(kAdEventServerKey, kDefaultAdEventServer)};
  endpoints.adReportServer = httpsSetting(kAdReportServerKey, kDefaultAdReportServer);
  endpoints.zizControllerServer = httpsSetting(kZIZControllerServerKey, "");
  // The ad server is checked after reading rather than through httpsSetting, so a refused value is
  // logged and replaced by the default.
  if (!kw::isHTTPSURL(endpoints.adServer)) {
    kw::log("<Dadoza> Ignoring " + std::string(kAdServerKey) + " \"" + endpoints.adServer +
            "\": the ad server must be an https URL.");
    endpoints.adServer = kDefaultAdServer;
  }
  return endpoints;
}

void GADEndpoints::setForTesting(std::optional<GADEndpoints> endpoints) {
  kw::MutexLock lock(overrideMutex());
  endpointOverride() = std::move(endpoints);
}

std::string GADEndpoints::sdkCoreURL() const {
  return withoutTrailingSlash(adServer) + kSDKCorePath;
}

std::string GADEndpoints::badAdReportURL() const {
  return withoutTrailingSlash(adReportServer) + kBadAdReportPath;
}

std::string GADEndpoints::zizControllerURL() const {
  // An empty ZIZ server means the ad server hosts the controller page.
  return withoutTrailingSlash(zizControllerServer.empty() ? adServer : zizControllerServer) +
         kZIZControllerPath;
}

std::string GADEndpoints::probeHost() const {
  // Without a configured probe host, this uses the host parsed from the ad server, or "" when that
  // URL does not parse or has no host.
  if (!networkProbeHost.empty()) return networkProbeHost;
  const std::optional<kw::URLParts> parts = kw::parseURL(adServer);
  return parts && parts->host ? *parts->host : std::string();
}

std::string GADEndpoints::publisherAdServerHost() const {
  const std::optional<kw::URLParts> parts = kw::parseURL(publisherAdServer);
  return parts && parts->host ? *parts->host : std::string();
}
