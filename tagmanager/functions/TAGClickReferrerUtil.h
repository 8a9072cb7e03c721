// TAGClickReferrerUtil: click referrers filed by conversion id. A referrer is a query text
// ("conv=123&gclid=abc") whose "conv" parameter is its conversion id; the newest referrer of
// each id is kept in a process-wide cache and in the property list "ClickReferrer" in
// Documents, so that a later process finds it.
//
// The cache is created from the file's content by the first addClickReferrer() of the
// process; until then every lookup reads the file. One process-wide lock guards the cache:
// the data layer's thread adds, runtimes look up, and the background writer receives a copy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class TAGClickReferrerUtil {
 public:
  TAGClickReferrerUtil() = delete;

  static constexpr std::string_view kPropertyListName = "ClickReferrer";

  // Files `referrer` under its "conv" parameter, in the cache and (asynchronously) in the
  // file. A referrer without a non-empty "conv" is ignored.
  static void addClickReferrer(const std::string& referrer);
  // The referrer of `conversionId`, or its parameter `component` when one is named; none
  // when there is no such referrer or parameter (the empty text counts as none).
  static std::optional<std::string> clickReferrerForConversionId(
      const std::string& conversionId, const std::optional<std::string>& component);
  // The parameter `component` of `referrer` (decoded), or the whole referrer when no
  // component is named; none for no referrer, a missing parameter or an empty referrer.
  static std::optional<std::string> extractComponent(const std::optional<std::string>& component,
                                                     const std::optional<std::string>& referrer);
  // The parameters of a query text split at "&" and "=", names and values percent-decoded; a
  // later parameter of the same name wins. A part that is not exactly one name and one value,
  // or that does not decode, is skipped with the warning "Invalid component: " and the part.
  static std::map<std::string, std::string> parseComponentsFromQueryParameters(
      std::string_view query);
  // Drops the cache: the next lookup reads the file again.
  static void clearCache();
};
