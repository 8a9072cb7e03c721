// TAGUniversalAnalytics: the analytics tag "_ua". Each firing borrows the analytics tracker
// "__DUZ_DEFAULT_TRACKER__", sets its advertising-id flag from "collect_adid", and then, by
// the first mode property that is true:
//   "enable_ecommerce"        one enhanced-ecommerce hit from the "ecommerce" map (of the data
//                             layer, or of "ecommerce_macro_data"): impressions, promotions
//                             and one product action;
//   "analytics_pass_through"  one hit of the "analytics_fields";
//   "track_transaction"       one transaction hit and one item hit per product of the data
//                             layer's "transactionProducts", all built before any is sent;
// and logs "Ignoring unknown tag." when none is. The tracker is removed again on every road,
// a failure included. A list of the wrong shape ends the transaction and ecommerce modes with
// an error line and nothing sent; a map of the wrong shape counts as absent. The first firing
// makes the tracker log through the tag manager's log (GAILoggerImpl).
//
// Not thread-safe: the runtime calls its tags one at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/functions/TAGTrackingTag.h"
#include "tagmanager/support/GAILoggerImpl.h"

class GAIDictionaryBuilder;
class GAITracker;
class GAIEcommerceProduct;
class GAIEcommercePromotion;
class GAIEcommerceProductAction;

class TAGUniversalAnalytics : public TAGTrackingTag {
 public:
  using StringMap = std::map<std::string, std::string, std::less<>>;

  static constexpr std::string_view functionId() { return "_ua"; }
  static constexpr std::string_view kTrackerName = "__DUZ_DEFAULT_TRACKER__";

  explicit TAGUniversalAnalytics(std::shared_ptr<TAGDataLayer> dataLayer);
  ~TAGUniversalAnalytics() override;

  void evaluateTrackingTag(const Arguments& arguments) override;

  const std::shared_ptr<GAILoggerImpl>& logger() const { return logger_; }
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }

  // Parts of the tag's work, in the order it uses them.
  void setLoggerIfNecessary();
  static std::shared_ptr<GAITracker> openTracker();
  static void closeTracker(const std::shared_ptr<GAITracker>& tracker);
  static bool checkBooleanPropertyForTag(const Arguments& tag, std::string_view key);
  kw::Dictionary gaFieldsWithAnalyticsFields(const TAGPValue* value) const;
  static StringMap valueToStringMap(const TAGPValue& map);
  std::optional<std::string> dataLayerString(std::string_view key) const;
  static void addParam(const std::string& key, std::optional<kw::Value> value,
                       kw::Dictionary& params);
  StringMap transactionFieldsForTag(const Arguments& tag) const;
  StringMap transactionItemFieldsForTag(const Arguments& tag) const;
  void sendTransaction(const Arguments& tag, GAITracker& tracker);
  // The maps of a list; none for no value. Fails (domain "IllegalArgumentException", the
  // reason as its description) for a value that is not a list or an element that is not a map.
  static kw::Result<std::vector<kw::Dictionary>> getArrayOfDictionariesFromObject(
      const kw::Value* object);
  void sendEnhancedEcommerce(const Arguments& tag, GAITracker& tracker);
  // The enhanced-ecommerce fields of `tag` into `builder`; fails as the list reader does.
  kw::Status buildEnhancedEcommerce(const Arguments& tag, GAIDictionaryBuilder& builder) const;
  std::shared_ptr<GAIEcommerceProduct> productFromDataLayerDictionary(
      const kw::Dictionary& map) const;
  static std::shared_ptr<GAIEcommercePromotion> promotionFromDataLayerDictionary(
      const kw::Dictionary& map);
  std::shared_ptr<GAIEcommerceProductAction> actionDataFromDataLayerDictionary(
      const kw::Dictionary& map) const;
  // A number itself, a text parsed in the device's locale, anything else none.
  std::optional<kw::Value> NSNumberFromObject(const kw::Value* object) const;

  static const StringMap& defaultTransactionMap();
  static const StringMap& defaultItemMap();
  static const std::set<std::string, std::less<>>& turnOffAnonymizeIpValues();

 private:
  struct NumberFormatter;  // ICU's number parsing in the device's locale
  std::optional<kw::Dictionary> ecommerceMap(const Arguments& tag) const;

  std::shared_ptr<GAILoggerImpl> logger_;
  const std::shared_ptr<TAGDataLayer> dataLayer_;
  std::unique_ptr<NumberFormatter> numberFormatter_;
};
