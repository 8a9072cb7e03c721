/*
 * Works on URLs as text. Appending parses the URL to reject non-URLs, splices the pairs in before
 * "&adurl=" or the fragment, then validates the result. The readers find the query through
 * queryOf, even in URLs the parser refuses, and split it by hand. The server checks compare
 * against the current GADEndpoints configuration.
 */
#include "ads/core/util/GADURLUtilities.h"

#include <vector>

#include "ads/core/fetching/GADEndpoints.h"
#include "ads/core/util/GADCategories.h"
#include "platform/text/Ascii.h"
#include "platform/text/PercentEncoding.h"
#include "platform/text/URL.h"

namespace {

constexpr std::string_view kAdURLMarker = "&adurl=";

// Keeps empty pieces and always returns at least one: "a&&b" gives "a", "", "b", "" gives one
// empty piece, and "k=a=b" gives three, which the callers' two-piece checks skip.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find_first_of(separators, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::optional<std::string> queryOf(std::string_view url) {
  std::optional<kw::URLParts> parts = kw::parseURL(url);
  if (parts) return parts->query;
  // A URL a page wrote may hold escapes that do not decode; its query is still the text
  // between "?" and "#", and only the pieces holding such escapes are left out.
  const std::string_view withoutFragment = url.substr(0, url.find('#'));
  const size_t mark = withoutFragment.find('?');
  // No "?" before the fragment means no query; "a?b#c?d" still gives "b" because the fragment is
  // cut first.
  if (mark == std::string_view::npos) return std::nullopt;
  return std::string(withoutFragment.substr(mark + 1));
}

}  // namespace

std::optional<std::string> gad_appendQueryParameters(std::string_view url,
                                                     const kw::Dictionary& parameters) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  if (!parts) return std::nullopt;
  // The pairs go before the fragment, and before a click's destination when the part before
  // the fragment holds one; both stay behind them as they were.
  const size_t fragment = url.find('#');
  std::string_view head = url.substr(0, fragment);
  const size_t marker = head.find(kAdURLMarker);
  if (marker != std::string_view::npos) head = head.substr(0, marker);
  const std::string_view tail = url.substr(head.size());

  std::string text(head);
  const bool hasQuery = head.find('?') != std::string_view::npos;
  std::string_view separator = hasQuery ? "&" : "?";
  // A bare "?" (or one with nothing left before the destination) needs no separator.
  if (text.ends_with('?')) separator = "";
  for (const auto& [key, value] : parameters) {
    text.append(separator);
    text.append(key);
    // The escaped text of each value's description is used; an empty result adds a bare key with
    // no "=", so key "k" with value "" adds just "k".
    const std::string escaped = gad_stringByEscapingAsURLParameter(value.description());
    if (!escaped.empty()) {
      text.push_back('=');
      text.append(escaped);
    }
    separator = "&";
  }
  text.append(tail);
  // Splicing can produce text the parser rejects, and that is reported as nullopt.
  if (!kw::isValidURL(text)) return std::nullopt;
  return text;
}

std::optional<std::string> gad_appendQueryValue(std::string_view url,
                                                const std::optional<kw::Value>& value,
                                                std::string_view key) {
  kw::Dictionary one;
  // A missing value becomes the empty string, so the key is appended bare.
  one.emplace(std::string(key), value.value_or(kw::Value("")));
  return gad_appendQueryParameters(url, one);
}

std::optional<std::string> gad_parameterValueForKey(std::string_view url, std::string_view key) {
  const std::optional<std::string> query = queryOf(url);
  if (!query) return std::nullopt;
  for (std::string_view item : split(*query, "&")) {
    const std::vector<std::string_view> pieces = split(item, "=");
    // Items such as "k" or "k=a=b" do not split into two pieces and are skipped; the returned
    // value stays percent-encoded.
    if (pieces.size() == 2 && pieces[0] == key) return std::string(pieces[1]);
  }
  return std::nullopt;
}

kw::Dictionary gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(std::string_view url,
                                                                          bool lowercase) {
  kw::Dictionary result;
  const std::optional<std::string> query = queryOf(url);
  if (!query) return result;
  // Both "&" and ";" separate items here, while gad_parameterValueForKey splits at "&" only.
  for (std::string_view item : split(*query, "&;")) {
    const std::vector<std::string_view> pieces = split(item, "=");
    if (pieces.size() != 2) continue;
    std::optional<std::string> name = kw::percentDecode(pieces[0]);
    std::optional<std::string> value = kw::percentDecode(pieces[1]);
    if (!name || !value) continue;
    if (lowercase) name = kw::ascii::lowercased(*name);
    // insert_or_assign lets a later duplicate key replace an earlier one, including keys that
    // collide only after lower-casing.
    result.insert_or_assign(std::move(*name), kw::Value(std::move(*value)));
  }
  return result;
}

std::optional<std::string> gad_impressionTicket(std::string_view url) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  if (!parts) return std::nullopt;
  std::vector<std::string> components;
  // A leading "/" is kept as a component of its own, so "/a/b/c" gives "/", "a", "b", "c" and the
  // ticket "b/c".
  if (parts->path.starts_with('/')) components.emplace_back("/");
  for (std::string_view piece : split(parts->path, "/")) {
    if (piece.empty()) continue;
    components.push_back(
        kw::percentDecode(piece, {.refuseMalformedEscapes = false, .refuseInvalidUTF8 = false})
            .value_or(std::string(piece)));
  }
  if (components.size() < 4) return std::nullopt;
  return components[2] + "/" + components[3];
}

std::string gad_absoluteStringWithoutFragmentComponent(std::string_view url) {
  // Cuts at the first "#"; without one, find gives npos and the whole text is returned.
  return std::string(url.substr(0, url.find('#')));
}

bool gad_isHostEqualToString(std::string_view url, std::string_view text, bool caseSensitive) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  // A URL that does not parse, or has no host, never matches.
  if (!parts || !parts->host) return false;
  return caseSensitive ? *parts->host == text : kw::ascii::equalsIgnoringCase(*parts->host, text);
}

bool gad_isSchemeEqualToString(std::string_view url, std::string_view text, bool caseSensitive) {
  const std::optional<kw::URLParts> parts = kw::parseURL(url);
  if (!parts || parts->scheme.empty()) return false;
  return caseSensitive ? parts->scheme == text : kw::ascii::equalsIgnoringCase(parts->scheme, text);
}

bool gad_isMediationURL(std::string_view url) {
  return url.find("mediate?") != std::string_view::npos;
}

bool gad_isSDKJavaScriptURL(std::string_view url) {
  return url == GADEndpoints::current().sdkCoreURL();
}

bool gad_isXFPURL(std::string_view url) {
  const std::string host = GADEndpoints::current().publisherAdServerHost();
  // An empty configured host matches nothing.
  return !host.empty() && gad_isHostEqualToString(url, host, true);
}
