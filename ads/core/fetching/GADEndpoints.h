// GADEndpoints: the servers of the ads library. Each is read from the environment, then from
// the application's Info.plist, under its name; by default a host under ".localhost", so
// nothing leaves the machine unless configured.
//
// "DadozaAdServer": the ad server's base URL (https only; another scheme is refused with a
// log line and the default used). "DadozaPublisherAdServer": the publisher ad server's base
// URL. "DadozaNetworkProbeHost": the host whose reachability tells the network type; by
// default the ad server's host. "DadozaAdEventServer": the base URL of the host that hears
// mediation's no-fill, click and impression pings; by default a name no resolver answers, so
// default pings go nowhere until one is configured. "DadozaAdReportServer": the base URL of
// the host that takes bad-ad reports (https only, as the ad server). "DadozaZIZControllerServer":
// the base URL of the host of the ZIZ controller page (https only; by default the ad server).
// Thread-safe.
#pragma once

#include <optional>
#include <string>

struct GADEndpoints {
  std::string adServer;           // base URL, e.g. "https://ads.dadoza.localhost"
  std::string publisherAdServer;  // base URL, e.g. "https://pubads.dadoza.localhost"
  std::string networkProbeHost;   // a host name; "" for the ad server's host
  std::string adEventServer = kDefaultAdEventServer;    // base URL of mediation's pings
  std::string adReportServer = kDefaultAdReportServer;  // base URL of bad-ad reports
  std::string zizControllerServer =
      "";  // base URL of the ZIZ controller page; "" for the ad server

  static constexpr const char* kDefaultAdEventServer = "http://events.dadoza..localhost";
  static constexpr const char* kDefaultAdReportServer = "https://adreport.dadoza.localhost";

  // The configured endpoints, read afresh (a test override first).
  static GADEndpoints current();
  // Replaces the configured endpoints (nullopt: back to the configuration).
  static void setForTesting(std::optional<GADEndpoints> endpoints);

  // The address of the SDK core page on the ad server.
  std::string sdkCoreURL() const;
  // Where bad-ad reports go by default.
  std::string badAdReportURL() const;
  // The address of the ZIZ controller page.
  std::string zizControllerURL() const;
  // The host the network monitor probes: networkProbeHost, else the ad server's host.
  std::string probeHost() const;
  // The host of the publisher ad server ("" when the URL names none).
  std::string publisherAdServerHost() const;
};
