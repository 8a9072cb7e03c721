/*
 * Holds promotion texts under short keys, and buildWithIndex prefixes each key with the index the
 * caller passes, giving each promotion its own keys.
 */
#include "analytics/GAIEcommercePromotion.h"

#include "analytics/GAIFields.h"
#include "analytics/GAILog.h"
#include "analytics/GAIUtil.h"

GAIEcommercePromotion& GAIEcommercePromotion::setString(const Text& value, const Text& key) {
  // Missing key: warning and no change.
  if (!key) {
    GAILogPlainWarning("nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = GAIUtil::valueForString(value);
  return *this;
}

kw::Dictionary GAIEcommercePromotion::buildWithIndex(uint64_t index) const {
  kw::Dictionary built;
  for (const auto& [key, value] : parameters_) {
    built[GAIEcommerceFields::promotionForIndex(index, key)] = value;
  }
  return built;
}
