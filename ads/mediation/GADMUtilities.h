// Mediation event URLs: the no-fill, click and impression pings of a mediation waterfall.
//
// A template holds keywords, names between two "@" (a doubled "@" stands for one and is no
// delimiter), read as the ads core reads its keyword templates (GADKeywordTemplate.h) with
// only the names that have a value counting as keywords: the spare "@" of an even run after a
// filled keyword opens the next one, so "@a@@b@" fills both. They are filled in one pass: a
// value goes in as it is and is never scanned again, so a server's "qdata" holding "@gw_aec@"
// stays that text. A keyword whose value is absent stays as written. Characters that no URL
// can hold (blanks, controls, non-ASCII, quotes, "<", ">" ...) are then percent-encoded, every
// other byte stays as it was, so a value never drops its ping and never changes the URL's
// structure beyond what it wrote.
//
// The default templates are "http" URLs on the ad event server (GADEndpoints adEventServer).
// Pure functions except gad_trackMediationURLsFromTemplates, which draws sequence numbers and
// hands URLs to the click trackers (main thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ads/core/fetching/GADClickTracker.h"
#include "platform/foundation/Value.h"

class GADMUtilities {
 public:
  // The filled URL of `templateText`, or nullopt when the text is empty or not a URL.
  static std::optional<std::string> mediationURLFrom(
      std::string_view templateText, const std::optional<std::string>& adLocationID,
      bool adNetworkRefresh, const std::optional<std::string>& allocationID,
      const std::optional<std::string>& adNetworkID, const std::optional<std::string>& qData,
      const std::optional<std::string>& sessionID, const std::optional<std::string>& sequenceNumber,
      const std::optional<std::string>& exitCodes, const std::optional<std::string>& durations);

  // The keywords of the mediation templates, in filling order.
  static const std::vector<std::string_view>& keywords();

  // The built-in templates on the configured ad event server.
  static std::string defaultNoFillTemplate();
  static std::string defaultClickTemplate();
  static std::string defaultImpressionTemplate();
};

// Fills `text` in one pass: each "@keyword@" whose name has a value in `values` becomes the
// value; everything else stays as written.
std::string GADMFillMediationKeywords(std::string_view text, const kw::Dictionary& values);

// The Mediation category of GADClickTrackerCollection: fills every string of `templates` (or
// the default alone when `templates` is absent; a present empty list pings nothing) and tracks
// the URLs, each template with its own sequence number.
void gad_trackMediationURLsFromTemplates(
    GADClickTrackerCollection& collection, const std::optional<kw::Array>& templates,
    const std::optional<std::string>& defaultTemplate, const std::optional<std::string>& networkID,
    const std::optional<std::string>& allocationID, const std::optional<std::string>& qData,
    const std::string& appKey, bool refresh, const std::optional<std::string>& durations,
    const std::optional<std::string>& exitCodes);
