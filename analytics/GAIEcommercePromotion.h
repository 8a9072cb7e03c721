// GAIEcommercePromotion: one promotion of an enhanced-ecommerce hit; texts only. Setters
// return the record so calls chain. Not thread-safe: owned by its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class GAIEcommercePromotion {
 public:
  using Text = std::optional<std::string>;

  GAIEcommercePromotion& setId(const Text& value) { return setString(value, "id"); }
  GAIEcommercePromotion& setName(const Text& value) { return setString(value, "nm"); }
  GAIEcommercePromotion& setCreative(const Text& value) { return setString(value, "cr"); }
  GAIEcommercePromotion& setPosition(const Text& value) { return setString(value, "ps"); }
  // Without a key nothing is stored and a warning is logged.
  GAIEcommercePromotion& setString(const Text& value, const Text& key);

  // Keys "&promo<index><key>".
  kw::Dictionary buildWithIndex(uint64_t index) const;

  const kw::Dictionary& parameters() const { return parameters_; }

 private:
  kw::Dictionary parameters_;
};
