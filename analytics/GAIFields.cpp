/*
 * Builds the parameter keys that carry an index by appending the decimal index to a fixed prefix.
 * The ecommerce makers may also append a suffix, first passed through stripAmpersandIfPresent, so
 * a suffix given as "&nm" or "nm" reads the same after the index.
 */
#include "analytics/GAIFields.h"

std::string GAIFields::contentGroupForIndex(uint64_t index) {
  return "&cg" + std::to_string(index);
}

std::string GAIFields::customDimensionForIndex(uint64_t index) {
  return "&cd" + std::to_string(index);
}

std::string GAIFields::customMetricForIndex(uint64_t index) {
  return "&cm" + std::to_string(index);
}

std::string GAIEcommerceFields::stripAmpersandIfPresent(std::string_view text) {
  // Only one leading "&" is removed: "&&va" becomes "&va", and an empty text stays empty.
  if (!text.empty() && text.front() == '&') text.remove_prefix(1);
  return std::string(text);
}

std::string GAIEcommerceFields::productFieldForIndex(uint64_t index,
                                                     const std::optional<std::string>& suffix) {
  std::string key = "&pr" + std::to_string(index);
  // With suffix "&va" index 3 gives "&pr3va"; an empty suffix gives "&pr3", the same as no suffix.
  if (suffix) key += stripAmpersandIfPresent(*suffix);
  return key;
}

std::string GAIEcommerceFields::impressionListForIndex(uint64_t index) {
  return "&il" + std::to_string(index);
}

std::string GAIEcommerceFields::productImpressionForList(std::string_view list, uint64_t index,
                                                         std::string_view suffix) {
  // The list keeps its own "&": list "&il2", index 1 and suffix "&nm" give "&il2pi1nm".
  return std::string(list) + "pi" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string GAIEcommerceFields::promotionForIndex(uint64_t index, std::string_view suffix) {
  return "&promo" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}
