/*
 * Setters convert values with GAIUtil and store them under hit-parameter keys; these keys need no
 * index, so build() returns parameters_ directly.
 */
#include "analytics/GAIEcommerceProductAction.h"

#include "analytics/GAILog.h"
#include "analytics/GAIUtil.h"

GAIEcommerceProductAction& GAIEcommerceProductAction::setString(const Text& value,
                                                                const Text& key) {
  if (!key) {
    GAILogPlainWarning("nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = GAIUtil::valueForString(value);
  return *this;
}

GAIEcommerceProductAction& GAIEcommerceProductAction::setNumber(const kw::Value& number,
                                                                const Text& key) {
  // With a missing key the record is returned unchanged, so a chain of calls continues.
  if (!key) {
    GAILogPlainWarning("nil key not allowed in setNumber");
    return *this;
  }
  parameters_[*key] = GAIUtil::valueForNumber(number);
  return *this;
}
