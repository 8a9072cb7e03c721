// URL helpers of the ads library, on URLs held as their absolute text: appending query
// parameters (before the fragment, and before a click URL's "&adurl=" destination, which
// stays last), reading query parameters, the impression ticket of a path, and recognising
// the library's own servers.
//
// Pure functions except the server checks, which read GADEndpoints. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// `url` with one "key=value" pair per entry of `parameters` (in the dictionary's order; the
// value's text escaped as a URL parameter; an empty value gives the bare key). The pairs go
// after the query (after "?" when there is none, with no separator after a bare "?"), before
// "&adurl=" and its tail, and before the fragment. nullopt when `url` or the result is not a
// URL.
std::optional<std::string> gad_appendQueryParameters(std::string_view url,
                                                     const kw::Dictionary& parameters);
// The same for one pair; a missing value counts as "".
std::optional<std::string> gad_appendQueryValue(std::string_view url,
                                                const std::optional<kw::Value>& value,
                                                std::string_view key);
// The raw (still escaped) value of the first query item "key=value" whose key equals `key`;
// items that do not split into exactly two pieces at "=" are skipped.
std::optional<std::string> gad_parameterValueForKey(std::string_view url, std::string_view key);
// The query items split at "&" and ";", each of exactly two pieces at "=", both unescaped
// (items that do not unescape are skipped), keys lower-cased when asked; a later key wins.
kw::Dictionary gad_dictionaryFromQueryParametersAndConvertKeysToLowercase(std::string_view url,
                                                                          bool lowercase);
// The third and fourth path components joined by "/" ("/a/b/c" gives "b/c"; the leading "/"
// counts as the first); nullopt for a shorter path.
std::optional<std::string> gad_impressionTicket(std::string_view url);
// `url` without its fragment and its "#".
std::string gad_absoluteStringWithoutFragmentComponent(std::string_view url);
// The URL's host or scheme compared with `text` (both lower-cased unless case-sensitive).
bool gad_isHostEqualToString(std::string_view url, std::string_view text, bool caseSensitive);
bool gad_isSchemeEqualToString(std::string_view url, std::string_view text, bool caseSensitive);
// The text contains "mediate?".
bool gad_isMediationURL(std::string_view url);
// The URL is the SDK core page of the configured ad server.
bool gad_isSDKJavaScriptURL(std::string_view url);
// The URL's host is the configured publisher ad server's.
bool gad_isXFPURL(std::string_view url);
