// The parameter keys of hits (GAIFieldKeys), the hit types, and the makers of indexed keys
// (custom dimensions, ecommerce products, impressions, promotions).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view GAIFieldHitType = "&t";
inline constexpr std::string_view GAIFieldTrackingId = "&tid";
inline constexpr std::string_view GAIFieldScreenName = "&cd";
inline constexpr std::string_view GAIFieldAnonymizeIp = "&aip";
inline constexpr std::string_view GAIFieldTransactionId = "&ti";
inline constexpr std::string_view GAIFieldCurrencyCode = "&cu";

// Every parameter key a hit may carry, in the order of the measurement protocol's table.
inline constexpr std::array<std::string_view, 57> GAIFieldKeys = {
    "&t",     "&v",      "&tid", "&cid", "&ds",  "&_v",       "&aip", "&sc",  "&sr", "&ul",
    "&cd",    "&a",      "&an",  "&av",  "&aid", "&ec",       "&ea",  "&el",  "&ev", "&sn",
    "&sa",    "&st",     "&ti",  "&ta",  "&tr",  "&ts",       "&tt",  "&cu",  "&ip", "&iq",
    "&ic",    "&in",     "&iv",  "&cs",  "&cm",  "&cn",       "&ck",  "&cc",  "&ci", "&gclid",
    "&dclid", "&gmob_t", "&utc", "&utv", "&utt", "&utl",      "&exd", "&exf", "&sf", "&idfa",
    "&ate",   "&qt",     "&z",   "&_u",  "&ht",  "useSecure", "&_crc"};

inline constexpr std::array<std::string_view, 8> GAIHitTypes = {
    "appview", "screenview", "event", "social", "transaction", "item", "exception", "timing"};

inline constexpr std::string_view GAIPromotionActionKey = "&promoa";
inline constexpr std::string_view GAIPromotionActionView = "view";
inline constexpr std::string_view GAIPromotionActionClick = "click";

class GAIFields {
 public:
  GAIFields() = delete;
  static std::string contentGroupForIndex(uint64_t index);     // "&cg<n>"
  static std::string customDimensionForIndex(uint64_t index);  // "&cd<n>"
  static std::string customMetricForIndex(uint64_t index);     // "&cm<n>"
};

class GAIEcommerceFields {
 public:
  GAIEcommerceFields() = delete;
  static std::string stripAmpersandIfPresent(std::string_view text);
  // "&pr<n><suffix>" with the suffix's "&" stripped; "&pr<n>" without a suffix.
  static std::string productFieldForIndex(uint64_t index, const std::optional<std::string>& suffix);
  static std::string impressionListForIndex(uint64_t index);  // "&il<n>"
  // "<list>pi<n><suffix>".
  static std::string productImpressionForList(std::string_view list, uint64_t index,
                                              std::string_view suffix);
  static std::string promotionForIndex(uint64_t index, std::string_view suffix);  // "&promo<n>..."
};
