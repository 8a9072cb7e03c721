// GAIDictionaryBuilder: makes one hit dictionary per hit type with the right "&t" and fields,
// collects enhanced-ecommerce records and flattens everything with build(). Texts are stored
// as given, numbers as decimal text, and a missing value as the null marker (kept, never
// sent). Not thread-safe: a builder belongs to the caller that made it. Every operation with
// a usage code records it first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/GAIEcommerceProduct.h"
#include "analytics/GAIEcommerceProductAction.h"
#include "analytics/GAIEcommercePromotion.h"
#include "platform/foundation/Value.h"

class GAIDictionaryBuilder {
 public:
  using Text = std::optional<std::string>;

  static std::shared_ptr<GAIDictionaryBuilder> createAppView();
  static std::shared_ptr<GAIDictionaryBuilder> createScreenView();
  static std::shared_ptr<GAIDictionaryBuilder> createEventWithCategory(const Text& category,
                                                                       const Text& action,
                                                                       const Text& label,
                                                                       const kw::Value& value);
  static std::shared_ptr<GAIDictionaryBuilder> createExceptionWithDescription(
      const Text& description, const kw::Value& fatal);
  // The exception factory without a usage code, for the uncaught-exception handler.
  static std::shared_ptr<GAIDictionaryBuilder> gai_exceptionWithDescription(const Text& description,
                                                                            const kw::Value& fatal);
  static std::shared_ptr<GAIDictionaryBuilder> createItemWithTransactionId(
      const Text& transactionId, const Text& name, const Text& sku, const Text& category,
      const kw::Value& price, const kw::Value& quantity, const Text& currencyCode);
  static std::shared_ptr<GAIDictionaryBuilder> createSocialWithNetwork(const Text& network,
                                                                       const Text& action,
                                                                       const Text& target);
  static std::shared_ptr<GAIDictionaryBuilder> createTimingWithCategory(const Text& category,
                                                                        const kw::Value& interval,
                                                                        const Text& name,
                                                                        const Text& label);
  static std::shared_ptr<GAIDictionaryBuilder> createTransactionWithId(
      const Text& transactionId, const Text& affiliation, const kw::Value& revenue,
      const kw::Value& tax, const kw::Value& shipping, const Text& currencyCode);

  static kw::Value valueForString(const Text& value);
  static kw::Value valueForNumber(const kw::Value& value);

  // "set:forKey:": without a key, a warning and no change.
  GAIDictionaryBuilder& set(const Text& value, const Text& key);
  // Stores texts and null markers; any other value is skipped with a warning.
  GAIDictionaryBuilder& setAll(const kw::Dictionary& parameters);
  // The stored text; none for the null marker, and none with a warning for anything else.
  std::optional<std::string> get(const Text& key) const;
  // Reads the campaign parameters (utm_*, gclid ...) of a URL or a bare query.
  GAIDictionaryBuilder& setCampaignParametersFromUrl(const Text& urlString);

  GAIDictionaryBuilder& setProductAction(std::shared_ptr<GAIEcommerceProductAction> action);
  // A missing record is ignored.
  GAIDictionaryBuilder& addProduct(std::shared_ptr<GAIEcommerceProduct> product);
  GAIDictionaryBuilder& addPromotion(std::shared_ptr<GAIEcommercePromotion> promotion);
  // A missing list name or source counts as "". The first source of a list is kept.
  GAIDictionaryBuilder& addProductImpression(std::shared_ptr<GAIEcommerceProduct> product,
                                             const Text& impressionList,
                                             const Text& impressionSource);

  // Parameters, then the product action, products, promotions and impression lists.
  kw::Dictionary build() const;

 private:
  static std::shared_ptr<GAIDictionaryBuilder> withHitType(const char* hitType);

  kw::Dictionary parameters_;
  std::vector<std::shared_ptr<GAIEcommerceProduct>> products_;
  std::vector<std::shared_ptr<GAIEcommercePromotion>> promotions_;
  std::vector<std::vector<std::shared_ptr<GAIEcommerceProduct>>> impressionLists_;
  std::vector<std::string> impressionListNames_;
  std::vector<std::string> impressionListSources_;
  std::shared_ptr<GAIEcommerceProductAction> productAction_;
};
