/*
 * Stores product fields under short unindexed keys through setString and setNumber, which convert
 * values with GAIUtil. Keys are renamed only at build time: buildWithIndex for a product in the
 * product list, and buildWithListIndex for an impression inside a numbered list. Both return a
 * fresh dictionary and leave the record unchanged.
 */
#include "analytics/GAIEcommerceProduct.h"

#include "analytics/GAIFields.h"
#include "analytics/GAILog.h"
#include "analytics/GAIUtil.h"

GAIEcommerceProduct& GAIEcommerceProduct::setCustomDimension(uint64_t index, const Text& value) {
  // Custom dimensions and metrics use the same setters with a key derived from the index, so at
  // build time they get the same prefixes as other fields.
  return setString(value, GAIFields::customDimensionForIndex(index));
}

GAIEcommerceProduct& GAIEcommerceProduct::setCustomMetric(uint64_t index, const kw::Value& number) {
  return setNumber(number, GAIFields::customMetricForIndex(index));
}

GAIEcommerceProduct& GAIEcommerceProduct::setString(const Text& value, const Text& key) {
  if (!key) {
    GAILogPlainWarning("nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = GAIUtil::valueForString(value);
  return *this;
}

GAIEcommerceProduct& GAIEcommerceProduct::setNumber(const kw::Value& number, const Text& key) {
  if (!key) {
    GAILogPlainWarning("nil key not allowed in setNumber");
    return *this;
  }
  parameters_[*key] = GAIUtil::valueForNumber(number);
  return *this;
}

kw::Dictionary GAIEcommerceProduct::buildWithIndex(uint64_t index) const {
  kw::Dictionary built;
  for (const auto& [key, value] : parameters_) {
    built[GAIEcommerceFields::productFieldForIndex(index, key)] = value;
  }
  return built;
}

kw::Dictionary GAIEcommerceProduct::buildWithListIndex(uint64_t listIndex, uint64_t index) const {
  const std::string list = GAIEcommerceFields::impressionListForIndex(listIndex);
  kw::Dictionary built;
  for (const auto& [key, value] : parameters_) {
    built[GAIEcommerceFields::productImpressionForList(list, index, key)] = value;
  }
  return built;
}
