// GAIEcommerceProductAction: the one product action of an enhanced-ecommerce hit, keyed
// directly by hit parameters ("&pa", "&ti" ...). Setters return the record so calls chain.
// Not thread-safe: owned by its caller.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class GAIEcommerceProductAction {
 public:
  using Text = std::optional<std::string>;

  GAIEcommerceProductAction& setAction(const Text& v) { return setString(v, "&pa"); }
  GAIEcommerceProductAction& setTransactionId(const Text& v) { return setString(v, "&ti"); }
  GAIEcommerceProductAction& setAffiliation(const Text& v) { return setString(v, "&ta"); }
  GAIEcommerceProductAction& setRevenue(const kw::Value& n) { return setNumber(n, "&tr"); }
  GAIEcommerceProductAction& setTax(const kw::Value& n) { return setNumber(n, "&tt"); }
  GAIEcommerceProductAction& setShipping(const kw::Value& n) { return setNumber(n, "&ts"); }
  GAIEcommerceProductAction& setCouponCode(const Text& v) { return setString(v, "&tcc"); }
  GAIEcommerceProductAction& setCheckoutStep(const kw::Value& n) { return setNumber(n, "&cos"); }
  GAIEcommerceProductAction& setCheckoutOption(const Text& v) { return setString(v, "&col"); }
  GAIEcommerceProductAction& setProductActionList(const Text& v) { return setString(v, "&pal"); }
  GAIEcommerceProductAction& setProductListSource(const Text& v) { return setString(v, "&pls"); }

  // Without a key nothing is stored and a warning is logged.
  GAIEcommerceProductAction& setString(const Text& value, const Text& key);
  GAIEcommerceProductAction& setNumber(const kw::Value& number, const Text& key);

  const kw::Dictionary& build() const { return parameters_; }

 private:
  kw::Dictionary parameters_;
};
