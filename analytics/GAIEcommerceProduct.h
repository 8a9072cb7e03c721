// GAIEcommerceProduct: one product of an enhanced-ecommerce hit. Setters store converted
// values (texts as given, numbers as decimal text, none as the null marker) under unindexed
// keys and return the record, so calls chain. Not thread-safe: owned by its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class GAIEcommerceProduct {
 public:
  using Text = std::optional<std::string>;

  GAIEcommerceProduct& setId(const Text& value) { return setString(value, "id"); }
  GAIEcommerceProduct& setName(const Text& value) { return setString(value, "nm"); }
  GAIEcommerceProduct& setBrand(const Text& value) { return setString(value, "br"); }
  GAIEcommerceProduct& setCategory(const Text& value) { return setString(value, "ca"); }
  GAIEcommerceProduct& setVariant(const Text& value) { return setString(value, "va"); }
  GAIEcommerceProduct& setPrice(const kw::Value& number) { return setNumber(number, "pr"); }
  GAIEcommerceProduct& setQuantity(const kw::Value& number) { return setNumber(number, "qt"); }
  GAIEcommerceProduct& setCouponCode(const Text& value) { return setString(value, "cc"); }
  GAIEcommerceProduct& setPosition(const kw::Value& number) { return setNumber(number, "ps"); }
  GAIEcommerceProduct& setCustomDimension(uint64_t index, const Text& value);
  GAIEcommerceProduct& setCustomMetric(uint64_t index, const kw::Value& number);

  // Without a key nothing is stored and a warning is logged.
  GAIEcommerceProduct& setString(const Text& value, const Text& key);
  GAIEcommerceProduct& setNumber(const kw::Value& number, const Text& key);

  // Keys "&pr<index><key>".
  kw::Dictionary buildWithIndex(uint64_t index) const;
  // Keys "&il<listIndex>pi<index><key>".
  kw::Dictionary buildWithListIndex(uint64_t listIndex, uint64_t index) const;

  const kw::Dictionary& parameters() const { return parameters_; }

 private:
  kw::Dictionary parameters_;
};
