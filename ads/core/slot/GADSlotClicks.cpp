// The slot's pings and clicks: tracking URLs of the current ad handed to the shared click
// trackers, the test of whether a URL belongs to the ad server, and the click signal added
// to ad-server click URLs.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ads/core/device/GADApplication.h"
#include "ads/core/fetching/GADAd.h"
#include "ads/core/fetching/GADClickTracker.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/signals/GADSignals.h"
#include "ads/core/slot/GADSlot.h"
#include "ads/core/stats/GADStatisticDictionary.h"
#include "ads/core/stats/GADTiming.h"
#include "ads/core/util/GADMacros.h"
#include "ads/core/util/GADURLUtilities.h"
#include "ads/core/web/GADNotification.h"
#include "platform/device/UserDefaults.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"

namespace {

constexpr const char* kAdServerDomainsKey = "as_domains";

void track(const std::set<std::string>& urls) {
  if (urls.empty()) return;
  kw::Array list(urls.begin(), urls.end());
  GADClickTrackerCollection::sharedInstance()->trackURLs(list, false);
}

std::string hostOf(std::string_view url) {
  if (auto parts = kw::parseURL(url); parts && parts->host) return *parts->host;
  return "";
}

// The built-in list: the shared parent of the ad servers and the two servers' own hosts.
std::vector<std::string> builtInDomains() {
  const GADEndpoints endpoints = GADEndpoints::current();
  return {".dadoza.localhost", "." + hostOf(endpoints.adServer),
          "." + hostOf(endpoints.publisherAdServer)};
}

std::vector<std::string> splitAtCommas(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    items.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// A listed domain matches itself and its subdomains, never a host that merely ends in the
// same letters ("evilads.example" for "ads.example"); an empty item (a stray comma) matches
// nothing, so the click signal never reaches a third party.
bool hostMatchesDomain(std::string_view host, std::string_view item) {
  std::string_view domain = kw::ascii::trimmedStart(kw::ascii::trimmedEnd(item));
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty() || host.empty()) return false;
  if (kw::ascii::equalsIgnoringCase(host, domain)) return true;
  if (host.size() <= domain.size()) return false;
  const std::string_view tail = host.substr(host.size() - domain.size());
  return host[host.size() - domain.size() - 1] == '.' &&
         kw::ascii::equalsIgnoringCase(tail, domain);
}

}  // namespace

void GADSlot::pingImpressionURLs() {
  if (ad_) track(ad_->impressionURLs());
}

void GADSlot::pingClickURLs() {
  if (ad_) track(ad_->clickURLs());
}

void GADSlot::pingManualTrackingURLs() {
  if (ad_) track(ad_->manualImpressionURLs());
}

bool GADSlot::isDadozaAdURL(std::string_view url) {
  const std::string host = hostOf(url);
  if (host.empty()) return false;
  std::optional<std::string> listed =
      kw::UserDefaults::standard().stringForKey(kAdServerDomainsKey);
  const std::vector<std::string> domains =
      listed && !listed->empty() ? splitAtCommas(*listed) : builtInDomains();
  for (const std::string& domain : domains) {
    if (hostMatchesDomain(host, domain)) return true;
  }
  return false;
}

std::string GADSlot::spamClickURLWithURL(const std::string& url) {
  if (GADNotification::isNotificationURL(url) || url == "about:blank") return url;
  if (std::optional<std::string> ticket = gad_impressionTicket(url); ticket && ad_) {
    ad_->statistics()->setObject(kw::Value(*ticket), "pit", false);
  }
  auto parts = kw::parseURL(url);
  if (!parts || !parts->query || parts->query->empty() || !isDadozaAdURL(url)) return url;
  std::optional<std::string> ai = gad_parameterValueForKey(url, "ai");
  if (!ai || ai->empty()) return url;
  std::string signal;
  bool produced = false;
  GADRunSynchronouslyOnMainThread([&] { produced = GADSignalsClickParameter(*ai, signal); });
  if (!produced) return url;
  return gad_appendQueryValue(url, std::nullopt, signal).value_or(url);
}

void GADSlot::adWasClicked() {
  GADApplication::sharedApplication().incrementTotalAdClickCount();
  if (!ad_) return;
  const std::shared_ptr<GADStatisticDictionary>& statistics = ad_->statistics();
  statistics->setObject(
      kw::Value(static_cast<int64_t>(GADAbsoluteTime::absoluteTimeInMilliseconds())), "tclickcurr",
      false);
  statistics->incrementNumberForKey("pcc", true);
}
