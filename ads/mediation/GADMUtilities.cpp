/*
 * Builds the URLs that mediation tracks. mediationURLFrom gathers the gw_ keyword values,
 * GADMFillMediationKeywords puts them into a template, escapeForURL escapes the result, and only a
 * non-empty, valid URL is returned. The default templates start from the event server's base with
 * its trailing slashes removed. gad_trackMediationURLsFromTemplates fills each template with a new
 * sequence number and the current session, and passes every valid URL to the click-tracker
 * collection.
 */
#include "ads/mediation/GADMUtilities.h"

#include <vector>

#include "ads/core/device/GADApplication.h"
#include "ads/core/device/GADSession.h"
#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/util/GADKeywordTemplate.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"

namespace {

// Bytes a URL cannot hold become escapes; "%" stays, so escapes a template wrote survive.
std::string escapeForURL(std::string_view text) {
  // Each byte outside the kept set becomes three characters, a percent sign and two upper-case hex
  // digits: byte 0xC3 gives "%C3", from 0xC3 >> 4 = 0xC and 0xC3 & 0xF = 3.
  std::string out;
  out.reserve(text.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (c == '%' || kw::percentEncodeSetKeeps(kw::PercentEncodeSet::URLCharacters, c)) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

// Every trailing slash is stripped, so a base of "h//" plus "/nofill" gives "h/nofill" rather than
// a doubled slash.
std::string eventServer() {
  std::string base = GADEndpoints::current().adEventServer;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

std::string GADMFillMediationKeywords(std::string_view text, const kw::Dictionary& values) {
  // A value that is present but is not a string also counts as missing, so its keyword is left as
  // written.
  auto valueOf = [&](std::string_view name) -> const std::string* {
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.asString();
  };
  // Only names with a value are keywords here: the "@" of any other name stays as written and
  // its closing "@" may still open the next keyword.
  const auto keywords =
      GADFindKeywords(text, [&](std::string_view name) { return valueOf(name) != nullptr; });
  std::string out;
  out.reserve(text.size());
  // copied marks how far the text has been written out; with gw_seqnum = "7", the text
  // "a@gw_seqnum@b" gives "a", then "7", then the remainder "b", for "a7b".
  size_t copied = 0;
  for (const GADKeywordOccurrence& keyword : keywords) {
    // Everything between keywords, "@@" pairs included, stays as written.
    out.append(text.substr(copied, keyword.offset - copied));
    // Cannot be null, since GADFindKeywords returned only names whose values were found.
    out.append(*valueOf(keyword.name));
    copied = keyword.end();
  }
  out.append(text.substr(copied));
  return out;
}

const std::vector<std::string_view>& GADMUtilities::keywords() {
  static const std::vector<std::string_view> kKeywords = {
      "gw_adlocid",      "gw_qdata",   "gw_sdkver",  "gw_sessid", "gw_seqnum", "gw_devid",
      "gw_adnetrefresh", "gw_adnetid", "gw_allocid", "gw_aec",    "gw_adt"};
  return kKeywords;
}

std::optional<std::string> GADMUtilities::mediationURLFrom(
    std::string_view templateText, const std::optional<std::string>& adLocationID,
    bool adNetworkRefresh, const std::optional<std::string>& allocationID,
    const std::optional<std::string>& adNetworkID, const std::optional<std::string>& qData,
    const std::optional<std::string>& sessionID, const std::optional<std::string>& sequenceNumber,
    const std::optional<std::string>& exitCodes, const std::optional<std::string>& durations) {
  kw::Dictionary values;
  // A nullopt value is left out of the dictionary, so its "@name@" stays in the template as
  // written.
  auto put = [&](const char* keyword, const std::optional<std::string>& value) {
    if (value) values.insert_or_assign(keyword, kw::Value(*value));
  };
  put("gw_adlocid", adLocationID);
  // gw_qdata is always present, as an empty string when there is none; gw_devid is always empty,
  // and gw_adnetrefresh is always "1" or "0".
  put("gw_qdata", qData.value_or(""));
  put("gw_sdkver", GADRequest::sdkVersion());
  put("gw_sessid", sessionID);
  put("gw_seqnum", sequenceNumber);
  put("gw_devid", std::string());
  put("gw_adnetrefresh", std::string(adNetworkRefresh ? "1" : "0"));
  put("gw_adnetid", adNetworkID);
  put("gw_allocid", allocationID);
  put("gw_aec", exitCodes);
  put("gw_adt", durations);
  // Escaping happens after filling, so values and template text are escaped the same way, and a
  // "%" in either is kept.
  const std::string filled = escapeForURL(GADMFillMediationKeywords(templateText, values));
  if (filled.empty() || !kw::isValidURL(filled)) return std::nullopt;
  return filled;
}

std::string GADMUtilities::defaultNoFillTemplate() {
  return eventServer() +
         "/nofill?ad_loc=@gw_adlocid@&qdata=@gw_qdata@&js=@gw_sdkver@&session_id=@gw_sessid@"
         "&seq_num=@gw_seqnum@&aec=@gw_aec@&adt=@gw_adt@";
}

std::string GADMUtilities::defaultClickTemplate() {
  return eventServer() +
         "/clk?ad_loc=@gw_adlocid@&qdata=@gw_qdata@&ad_network_id=@gw_adnetid@&js=@gw_sdkver@"
         "&session_id=@gw_sessid@&seq_num=@gw_seqnum@&nr=@gw_adnetrefresh@";
}

std::string GADMUtilities::defaultImpressionTemplate() {
  return eventServer() +
         "/imp?ad_loc=@gw_adlocid@&qdata=@gw_qdata@&ad_network_id=@gw_adnetid@&js=@gw_sdkver@"
         "&session_id=@gw_sessid@&seq_num=@gw_seqnum@&nr=@gw_adnetrefresh@&adt=@gw_adt@"
         "&aec=@gw_aec@";
}

void gad_trackMediationURLsFromTemplates(
    GADClickTrackerCollection& collection, const std::optional<kw::Array>& templates,
    const std::optional<std::string>& defaultTemplate, const std::optional<std::string>& networkID,
    const std::optional<std::string>& allocationID, const std::optional<std::string>& qData,
    const std::string& appKey, bool refresh, const std::optional<std::string>& durations,
    const std::optional<std::string>& exitCodes) {
  kw::Array list;
  // An empty template array is still used and tracks nothing; the default template is used only
  // when templates is nullopt.
  if (templates) {
    list = *templates;
  } else if (defaultTemplate) {
    list.emplace_back(*defaultTemplate);
  }
  const std::string qdata = qData.value_or("");
  for (const kw::Value& entry : list) {
    const std::string* text = entry.asString();
    // Entries that are not strings are skipped and use no sequence number.
    if (!text) continue;
    GADApplication& application = GADApplication::sharedApplication();
    // Each string template takes its own sequence number, so three templates advance the counter
    // by three.
    const std::string sequenceNumber = application.nextSequenceNumberAsString();
    const auto session = application.currentSession();
    const std::optional<std::string> sessionID =
        session ? std::optional<std::string>(session->sessionIDAsString()) : std::nullopt;
    // appKey is passed as the ad location ID; a URL that fails to fill or validate is dropped
    // without a trace.
    if (auto url =
            GADMUtilities::mediationURLFrom(*text, appKey, refresh, allocationID, networkID, qdata,
                                            sessionID, sequenceNumber, exitCodes, durations))
      collection.trackURL(*url);
  }
}
