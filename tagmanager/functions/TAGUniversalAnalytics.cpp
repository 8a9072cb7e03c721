/*
 * Implements the "_ua" tag. evaluateTrackingTag() borrows a tracker for one firing, picks one mode
 * from the tag's boolean properties and builds hits from the tag's arguments and the data layer.
 * Transaction mode assembles every hit dictionary first and sends them only if every product is
 * valid. Enhanced-ecommerce mode fills a GAIDictionaryBuilder and sends one hit unless a list is
 * malformed. Numeric fields go through NSNumberFromObject, which parses text with an ICU formatter
 * built once per instance in the device locale.
 */
#include "tagmanager/functions/TAGUniversalAnalytics.h"

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdint>
#include <span>
#include <utility>

#include "analytics/GAI.h"
#include "analytics/GAIDictionaryBuilder.h"
#include "analytics/GAIEcommerceProduct.h"
#include "analytics/GAIEcommerceProductAction.h"
#include "analytics/GAIEcommercePromotion.h"
#include "analytics/GAIFields.h"
#include "analytics/GAITracker.h"
#include "platform/device/DeviceProfile.h"
#include "platform/text/Ascii.h"
#include "platform/text/Regex.h"
#include "tagmanager/support/TAGLog.h"

// Holds the ICU formatter behind the header's forward declaration; a null format makes
// NSNumberFromObject refuse every text.
struct TAGUniversalAnalytics::NumberFormatter {
  std::unique_ptr<icu::NumberFormat> format;
};

namespace {

// This is the domain of every failure of getArrayOfDictionariesFromObject.
constexpr std::string_view kIllegalArgument = "IllegalArgumentException";

// The text of a plain value as the tag writes it into hits.
std::string description(const kw::Value& value) {
  // The value is wrapped as a tag-manager object, so numbers, booleans and maps are written the
  // way TAGTypes prints them.
  return TAGTypes::text(TAGTypes::objectToString(TAGMakeObject(value)));
}

const kw::Value* member(const kw::Dictionary& map, std::string_view key) {
  auto found = map.find(key);
  // Null marks an absent key; getArrayOfDictionariesFromObject treats that null as an empty list,
  // not an error.
  return found == map.end() ? nullptr : &found->second;
}

// A member that is a map; a value of another shape counts as absent.
const kw::Dictionary* mapMember(const kw::Dictionary& map, std::string_view key) {
  const kw::Value* value = member(map, key);
  return value ? value->asDictionary() : nullptr;
}

std::optional<std::string> describedMember(const kw::Dictionary& map, std::string_view key) {
  const kw::Value* value = member(map, key);
  // An absent key gives none, so callers skip the setter instead of passing empty text.
  if (!value) return std::nullopt;
  return description(*value);
}

// The index of a custom dimension or metric key ("dimension12" → 12), searched anywhere in
// the key; none when the pattern is absent or the index does not fit in 32 bits.
std::optional<uint64_t> customIndex(const kw::Regex& pattern, std::string_view key, bool& matched) {
  // Group 1 is the digit run, and the search is unanchored, so "xdimension3y" also yields 3.
  const kw::RegexSearch search = pattern.search(key, 1);
  // matched reports that the pattern is present even when the index then fails, so the caller can
  // tell a malformed dimension key from a non-dimension key.
  matched = search.outcome == kw::RegexOutcome::Match;
  if (!matched || !search.groupText) return std::nullopt;
  uint32_t index = 0;
  const std::string& digits = *search.groupText;
  // from_chars fails on overflow: "dimension4294967296" exceeds uint32_t and gives none, while
  // "dimension4294967295" gives 4294967295.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return index;
}

const kw::Regex& productDimensionRegex() {
  // The regex is compiled once and never destroyed, so the reference stays usable during process
  // exit.
  static const auto* regex =
      new std::shared_ptr<const kw::Regex>(kw::Regex::compile("dimension(\\d+)", false));
  return **regex;
}

const kw::Regex& productMetricRegex() {
  // Works like the dimension pattern, but for custom metric keys.
  static const auto* regex =
      new std::shared_ptr<const kw::Regex>(kw::Regex::compile("metric(\\d+)", false));
  return **regex;
}

// Removes the borrowed tracker however the evaluation ends.
class BorrowedTracker {
 public:
  // The tracker is opened in the constructor and closed in the destructor, so any early return or
  // exception in evaluateTrackingTag still removes it by name.
  BorrowedTracker() : tracker_(TAGUniversalAnalytics::openTracker()) {}
  ~BorrowedTracker() { TAGUniversalAnalytics::closeTracker(tracker_); }
  BorrowedTracker(const BorrowedTracker&) = delete;
  BorrowedTracker& operator=(const BorrowedTracker&) = delete;
  GAITracker* get() const { return tracker_.get(); }

 private:
  // This may be null when the tracker lookup fails; both evaluateTrackingTag and closeTracker
  // check for that.
  const std::shared_ptr<GAITracker> tracker_;
};

}  // namespace

// The formatter is built once per tag instance from the locale of the current device profile.
TAGUniversalAnalytics::TAGUniversalAnalytics(std::shared_ptr<TAGDataLayer> dataLayer)
    : TAGTrackingTag(std::string(functionId()), {}),
      dataLayer_(std::move(dataLayer)),
      numberFormatter_(std::make_unique<NumberFormatter>()) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(kw::DeviceProfile::current().localeIdentifier.c_str());
  numberFormatter_->format.reset(icu::NumberFormat::createInstance(locale, status));
  // If ICU reports a failure, the format is dropped, and text is then never parsed as a number.
  if (U_FAILURE(status)) numberFormatter_->format.reset();
}

// The destructor is defined here, where NumberFormatter is complete, as unique_ptr's deleter
// requires.
TAGUniversalAnalytics::~TAGUniversalAnalytics() = default;

const TAGUniversalAnalytics::StringMap& TAGUniversalAnalytics::defaultTransactionMap() {
  // Maps data-layer keys to hit parameter keys and is used when the tag has no
  // transaction_datalayer_map argument. It is never freed, so it outlives static destruction.
  static const auto* map =
      new StringMap{{"transactionId", "&ti"},    {"transactionAffiliation", "&ta"},
                    {"transactionTax", "&tt"},   {"transactionShipping", "&ts"},
                    {"transactionTotal", "&tr"}, {"transactionCurrency", "&cu"}};
  return *map;
}

const TAGUniversalAnalytics::StringMap& TAGUniversalAnalytics::defaultItemMap() {
  // Maps product keys to item hit parameters and is used when the tag has no
  // transaction_item_datalayer_map; "currency" shares the transaction's currency parameter.
  static const auto* map =
      new StringMap{{"name", "&in"},  {"sku", "&ic"},      {"category", "&iv"},
                    {"price", "&ip"}, {"quantity", "&iq"}, {"currency", "&cu"}};
  return *map;
}

const std::set<std::string, std::less<>>& TAGUniversalAnalytics::turnOffAnonymizeIpValues() {
  // Values are compared after ASCII lowercasing, so "FALSE" and "False" also turn anonymizing off;
  // any other text keeps the field.
  static const auto* values = new std::set<std::string, std::less<>>{"", "0", "false"};
  return *values;
}

void TAGUniversalAnalytics::evaluateTrackingTag(const Arguments& arguments) {
  // The logger is set on the shared analytics instance before this firing opens its tracker.
  setLoggerIfNecessary();
  BorrowedTracker borrowed;
  GAITracker* tracker = borrowed.get();
  // A failed tracker lookup ends the firing silently, and the guard's destructor then removes
  // nothing.
  if (!tracker) return;
  // If collect_adid is absent or anything but a boolean true, the flag is set to false on every
  // firing.
  tracker->setAllowIDFACollection(checkBooleanPropertyForTag(arguments, "collect_adid"));
  // The modes exclude each other and are checked in this order, so a tag with both
  // enable_ecommerce and track_transaction true sends only the ecommerce hit.
  if (checkBooleanPropertyForTag(arguments, "enable_ecommerce")) {
    sendEnhancedEcommerce(arguments, *tracker);
  } else if (checkBooleanPropertyForTag(arguments, "analytics_pass_through")) {
    tracker->send(gaFieldsWithAnalyticsFields(argument(arguments, "analytics_fields")));
  } else if (checkBooleanPropertyForTag(arguments, "track_transaction")) {
    sendTransaction(arguments, *tracker);
  } else {
    TAGLog::warning("Ignoring unknown tag.");
  }
}

void TAGUniversalAnalytics::setLoggerIfNecessary() {
  // Only the first call creates a logger; later firings keep it, and logger() exposes it.
  if (logger_) return;
  logger_ = std::make_shared<GAILoggerImpl>();
  GAI::sharedInstance().setLogger(logger_);
}

std::shared_ptr<GAITracker> TAGUniversalAnalytics::openTracker() {
  // The fixed tracker name is passed as the tracking id; sendTransaction puts the tag's account on
  // each hit instead.
  return GAI::sharedInstance().trackerWithTrackingId(std::string(kTrackerName));
}

void TAGUniversalAnalytics::closeTracker(const std::shared_ptr<GAITracker>& tracker) {
  if (tracker) GAI::sharedInstance().removeTrackerByName(tracker->name());
}

bool TAGUniversalAnalytics::checkBooleanPropertyForTag(const Arguments& tag, std::string_view key) {
  const TAGPValue* value = argument(tag, key);
  // Only a real boolean true counts: the string "true" or the number 1 gives false.
  return value && value->type() == TAGPValue::Boolean && value->boolean();
}

TAGUniversalAnalytics::StringMap TAGUniversalAnalytics::valueToStringMap(const TAGPValue& map) {
  StringMap out;
  // Keys and values are parallel lists, and a surplus on either side is ignored. A repeated key
  // keeps its last value: keys [a, a] with values [1, 2] give a → 2.
  for (int i = 0; i < map.map_key_size() && i < map.map_value_size(); ++i) {
    out[TAGTypes::text(TAGTypes::valueToString(&map.map_key(i)))] =
        TAGTypes::text(TAGTypes::valueToString(&map.map_value(i)));
  }
  return out;
}

kw::Dictionary TAGUniversalAnalytics::gaFieldsWithAnalyticsFields(const TAGPValue* value) const {
  kw::Dictionary fields;
  // A missing or non-map argument gives an empty map, and in pass-through mode that empty map is
  // sent as the hit.
  if (!value || value->type() != TAGPValue::Map) return fields;
  // Every value is stored as text, so numbers and booleans arrive as their string forms.
  for (auto& [key, text] : valueToStringMap(*value)) fields[key] = kw::Value(text);
  // An anonymize-IP value of "", "0" or "false", in any case, removes the field, so the hit
  // carries no such parameter; any other text is kept as given.
  auto anonymize = fields.find(GAIFieldAnonymizeIp);
  if (anonymize != fields.end() && anonymize->second.isString() &&
      turnOffAnonymizeIpValues().contains(kw::ascii::lowercased(*anonymize->second.asString()))) {
    fields.erase(anonymize);
  }
  return fields;
}

std::optional<std::string> TAGUniversalAnalytics::dataLayerString(std::string_view key) const {
  // With no data layer every key reads as absent, so sendTransaction stops at the missing
  // transactionId.
  if (!dataLayer_) return std::nullopt;
  std::optional<kw::Value> value = dataLayer_->get(key);
  if (!value) return std::nullopt;
  // A present value of any type is turned into text by the same conversion used for hit fields.
  return description(*value);
}

void TAGUniversalAnalytics::addParam(const std::string& key, std::optional<kw::Value> value,
                                     kw::Dictionary& params) {
  // An absent value leaves the key out instead of writing an empty parameter.
  if (value) params[key] = std::move(*value);
}

TAGUniversalAnalytics::StringMap TAGUniversalAnalytics::transactionFieldsForTag(
    const Arguments& tag) const {
  const TAGPValue* map = argument(tag, "transaction_datalayer_map");
  // With no argument the default map is used. An argument that is not a map gives an empty one,
  // and the transaction hit then carries only the analytics fields, tracking id and hit type.
  if (!map) return defaultTransactionMap();
  return map->type() == TAGPValue::Map ? valueToStringMap(*map) : StringMap{};
}

TAGUniversalAnalytics::StringMap TAGUniversalAnalytics::transactionItemFieldsForTag(
    const Arguments& tag) const {
  const TAGPValue* map = argument(tag, "transaction_item_datalayer_map");
  // As for transactions, a non-map argument leaves each item with only the analytics fields, hit
  // type and transaction id.
  if (!map) return defaultItemMap();
  return map->type() == TAGPValue::Map ? valueToStringMap(*map) : StringMap{};
}

kw::Result<std::vector<kw::Dictionary>> TAGUniversalAnalytics::getArrayOfDictionariesFromObject(
    const kw::Value* object) {
  std::vector<kw::Dictionary> maps;
  // An absent value is an empty list, not an error, so a missing impressions or products key adds
  // nothing.
  if (!object) return maps;
  const kw::Array* list = object->asArray();
  if (!list) {
    // The call fails as a whole and returns no partial list.
    return kw::Error::make(std::string(kIllegalArgument), 0,
                           "Expected dictionary entry to be of type NSArray");
  }
  for (const kw::Value& element : *list) {
    const kw::Dictionary* map = element.asDictionary();
    if (!map) {
      return kw::Error::make(std::string(kIllegalArgument), 0,
                             "Each element of the array should be of type NSDictionary");
    }
    // Each map is copied, so the result stays valid after the source value is gone.
    maps.push_back(*map);
  }
  return maps;
}

void TAGUniversalAnalytics::sendTransaction(const Arguments& tag, GAITracker& tracker) {
  // Each transaction hit takes its tracking id from the tag's account argument, not from the data
  // layer.
  const std::string account = TAGTypes::text(TAGTypes::valueToString(argument(tag, "account")));
  const std::optional<std::string> transactionId = dataLayerString("transactionId");
  // Without a transactionId nothing is sent, not even the transaction hit.
  if (!transactionId) {
    TAGLog::error("Cannot find transactionId in data layer.");
    return;
  }
  std::vector<kw::Dictionary> hits;
  // The analytics fields are laid down first, so the tracking id, hit type and mapped data-layer
  // fields overwrite any field with the same key.
  kw::Dictionary transaction = gaFieldsWithAnalyticsFields(argument(tag, "analytics_fields"));
  transaction[std::string(GAIFieldTrackingId)] = kw::Value(account);
  transaction[std::string(GAIFieldHitType)] = kw::Value("transaction");
  for (const auto& [dataLayerKey, hitKey] : transactionFieldsForTag(tag)) {
    std::optional<std::string> text = dataLayerString(dataLayerKey);
    // A mapped key that is absent from the data layer is skipped; for example, a layer holding
    // only transactionId and transactionTotal yields just &ti and &tr.
    addParam(hitKey, text ? std::optional<kw::Value>(kw::Value(*text)) : std::nullopt, transaction);
  }
  // The transaction hit is only queued here; nothing is sent until every product has been checked.
  hits.push_back(std::move(transaction));

  const std::optional<kw::Value> stored =
      dataLayer_ ? dataLayer_->get("transactionProducts") : std::nullopt;
  // If transactionProducts is not a list of maps, the whole transaction is dropped, including the
  // transaction hit already built.
  const kw::Result<std::vector<kw::Dictionary>> products =
      getArrayOfDictionariesFromObject(stored ? &*stored : nullptr);
  if (!products.ok()) {
    TAGLog::error("Unable to send transaction: " + products.error().localizedDescription());
    return;
  }
  const StringMap itemFields = transactionItemFieldsForTag(tag);
  for (const kw::Dictionary& product : products.value()) {
    // One product without a name ends the firing with nothing sent, even for the products before
    // it.
    if (!product.contains("name")) {
      TAGLog::error("Unable to send transaction item hit due to missing 'name' field.");
      return;
    }
    // The analytics fields are read again for each item, so each hit gets its own copy.
    kw::Dictionary item = gaFieldsWithAnalyticsFields(argument(tag, "analytics_fields"));
    item[std::string(GAIFieldHitType)] = kw::Value("item");
    item[std::string(GAIFieldTransactionId)] = kw::Value(*transactionId);
    // Product values keep their own type, unlike transaction fields, which are turned into text.
    for (const auto& [itemKey, hitKey] : itemFields) {
      const kw::Value* value = member(product, itemKey);
      addParam(hitKey, value ? std::optional<kw::Value>(*value) : std::nullopt, item);
    }
    hits.push_back(std::move(item));
  }
  // Hits are sent in order: the transaction hit first, then the items in list order.
  for (const kw::Dictionary& hit : hits) tracker.send(hit);
}

std::optional<kw::Dictionary> TAGUniversalAnalytics::ecommerceMap(const Arguments& tag) const {
  // When ecommerce_use_data_layer is true the macro data is ignored, and a data-layer ecommerce
  // value that is not a map gives none.
  if (checkBooleanPropertyForTag(tag, "ecommerce_use_data_layer")) {
    std::optional<kw::Value> stored = dataLayer_ ? dataLayer_->get("ecommerce") : std::nullopt;
    if (stored && stored->isDictionary()) return std::move(*stored->asDictionary());
    return std::nullopt;
  }
  // Otherwise the macro data must be a map that holds an "ecommerce" map; any other shape gives
  // none.
  const TAGObject data = TAGTypes::valueToObject(argument(tag, "ecommerce_macro_data"));
  if (!data || !data->isDictionary()) return std::nullopt;
  const kw::Dictionary* ecommerce = mapMember(*data->asDictionary(), "ecommerce");
  if (!ecommerce) return std::nullopt;
  return *ecommerce;
}

void TAGUniversalAnalytics::sendEnhancedEcommerce(const Arguments& tag, GAITracker& tracker) {
  GAIDictionaryBuilder builder;
  // The whole hit is built before anything is sent, so a malformed list sends no partial hit.
  const kw::Status built = buildEnhancedEcommerce(tag, builder);
  if (!built.ok()) {
    TAGLog::error("Unable to send enhanced ecommerce: " + built.error().localizedDescription());
    return;
  }
  tracker.send(builder.build());
}

kw::Status TAGUniversalAnalytics::buildEnhancedEcommerce(const Arguments& tag,
                                                         GAIDictionaryBuilder& builder) const {
  // The analytics fields go in first, so a currency code among them wins over the map's
  // currencyCode.
  builder.setAll(gaFieldsWithAnalyticsFields(argument(tag, "analytics_fields")));
  const std::optional<kw::Dictionary> ecommerce = ecommerceMap(tag);
  // With no ecommerce map, the hit carries only the analytics fields.
  if (ecommerce) {
    // The map is asked first: the builder warns of every key it lacks.
    if (std::optional<std::string> currency = describedMember(*ecommerce, "currencyCode")) {
      if (!builder.get(std::string(GAIFieldCurrencyCode))) {
        builder.set(*currency, std::string(GAIFieldCurrencyCode));
      }
    }
    // An impressions value that is not a list, or a list element that is not a map, fails the
    // whole hit here.
    KW_ASSIGN_OR_RETURN(const std::vector<kw::Dictionary> impressions,
                        getArrayOfDictionariesFromObject(member(*ecommerce, "impressions")));
    for (const kw::Dictionary& impression : impressions) {
      // list and source are passed only when present, and as text.
      builder.addProductImpression(productFromDataLayerDictionary(impression),
                                   describedMember(impression, "list"),
                                   describedMember(impression, "source"));
    }

    // A promoClick key wins even when its value is not a map; promoView is then never read, so no
    // promotions are added.
    const bool promotionClick = ecommerce->contains("promoClick");
    const kw::Dictionary* promotionHolder =
        promotionClick ? mapMember(*ecommerce, "promoClick") : mapMember(*ecommerce, "promoView");
    std::vector<kw::Dictionary> promotions;
    if (promotionHolder) {
      KW_ASSIGN_OR_RETURN(promotions,
                          getArrayOfDictionariesFromObject(member(*promotionHolder, "promotions")));
    }
    bool productActionAllowed = true;
    // An empty promotions list sets no promotion action and leaves product actions allowed, even
    // under promoClick.
    if (!promotions.empty()) {
      for (const kw::Dictionary& promotion : promotions) {
        builder.addPromotion(promotionFromDataLayerDictionary(promotion));
      }
      // A promotion click carries no product action.
      builder.set(std::string(promotionClick ? GAIPromotionActionClick : GAIPromotionActionView),
                  std::string(GAIPromotionActionKey));
      // For example, promoClick with two promotions adds both, sets the click action and skips
      // every product action below; promoView with the same list still allows one.
      productActionAllowed = !promotionClick;
    }

    // Keys are checked in this order, and only the first one present as a map is used: an
    // ecommerce map with both add and purchase reports add.
    static constexpr std::string_view kActions[] = {
        "detail", "checkout", "checkout_option", "click", "add", "remove", "purchase", "refund"};
    const std::span<const std::string_view> actions =
        productActionAllowed ? std::span<const std::string_view>(kActions)
                             : std::span<const std::string_view>();
    for (std::string_view key : actions) {
      const kw::Dictionary* actionMap = mapMember(*ecommerce, key);
      if (!actionMap) continue;
      // A malformed products list for the chosen action fails the whole hit.
      KW_ASSIGN_OR_RETURN(const std::vector<kw::Dictionary> products,
                          getArrayOfDictionariesFromObject(member(*actionMap, "products")));
      for (const kw::Dictionary& product : products) {
        builder.addProduct(productFromDataLayerDictionary(product));
      }
      const kw::Dictionary* actionField = mapMember(*actionMap, "actionField");
      // Without an actionField, the action carries only its name.
      std::shared_ptr<GAIEcommerceProductAction> action =
          actionField ? actionDataFromDataLayerDictionary(*actionField)
                      : std::make_shared<GAIEcommerceProductAction>();
      // The action name is always the matched key, and it is set after the action-field values.
      action->setAction(std::string(key));
      builder.setProductAction(std::move(action));
      // A hit carries at most one product action.
      break;
    }
  }
  return kw::Status::success();
}

std::shared_ptr<GAIEcommerceProduct> TAGUniversalAnalytics::productFromDataLayerDictionary(
    const kw::Dictionary& map) const {
  auto product = std::make_shared<GAIEcommerceProduct>();
  for (const auto& [key, value] : map) {
    // Every value is described up front, but the text goes unused for the number keys.
    const std::string text = description(value);
    if (key == "id") {
      product->setId(text);
    } else if (key == "name") {
      product->setName(text);
    } else if (key == "brand") {
      product->setBrand(text);
    } else if (key == "category") {
      product->setCategory(text);
    } else if (key == "variant") {
      product->setVariant(text);
    } else if (key == "coupon") {
      product->setCouponCode(text);
    } else if (key == "position" || key == "price" || key == "quantity") {
      // A position, price or quantity that is not a number, such as "abc", is skipped rather than
      // set.
      std::optional<kw::Value> number = NSNumberFromObject(&value);
      if (!number) continue;
      if (key == "position") product->setPosition(*number);
      if (key == "price") product->setPrice(*number);
      if (key == "quantity") product->setQuantity(*number);
    } else {
      bool matched = false;
      // Dimension is tried first: "dimension5" sets custom dimension 5 from the text, "metric2"
      // sets custom metric 2 from a number, and any other key is ignored.
      if (std::optional<uint64_t> index = customIndex(productDimensionRegex(), key, matched)) {
        product->setCustomDimension(*index, text);
      } else if (!matched) {
        if (std::optional<uint64_t> metric = customIndex(productMetricRegex(), key, matched)) {
          // Set also with no number, as the null marker.
          product->setCustomMetric(*metric, NSNumberFromObject(&value).value_or(kw::Value()));
        }
      }
    }
  }
  return product;
}

std::shared_ptr<GAIEcommercePromotion> TAGUniversalAnalytics::promotionFromDataLayerDictionary(
    const kw::Dictionary& map) {
  auto promotion = std::make_shared<GAIEcommercePromotion>();
  // Each field is set only when present, and a value of any type is written as text.
  if (auto id = describedMember(map, "id")) promotion->setId(*id);
  if (auto name = describedMember(map, "name")) promotion->setName(*name);
  if (auto creative = describedMember(map, "creative")) promotion->setCreative(*creative);
  if (auto position = describedMember(map, "position")) promotion->setPosition(*position);
  return promotion;
}

std::shared_ptr<GAIEcommerceProductAction> TAGUniversalAnalytics::actionDataFromDataLayerDictionary(
    const kw::Dictionary& map) const {
  auto action = std::make_shared<GAIEcommerceProductAction>();
  // Text fields are copied only when present. Revenue, tax, shipping and step are set only when
  // they read as numbers, so a revenue of "n/a" leaves it unset.
  if (auto id = describedMember(map, "id")) action->setTransactionId(*id);
  if (auto affiliation = describedMember(map, "affiliation")) action->setAffiliation(*affiliation);
  if (auto coupon = describedMember(map, "coupon")) action->setCouponCode(*coupon);
  if (auto list = describedMember(map, "list")) action->setProductActionList(*list);
  if (auto option = describedMember(map, "option")) action->setCheckoutOption(*option);
  if (auto revenue = NSNumberFromObject(member(map, "revenue"))) action->setRevenue(*revenue);
  if (auto tax = NSNumberFromObject(member(map, "tax"))) action->setTax(*tax);
  if (auto shipping = NSNumberFromObject(member(map, "shipping"))) action->setShipping(*shipping);
  if (auto step = NSNumberFromObject(member(map, "step"))) action->setCheckoutStep(*step);
  return action;
}

std::optional<kw::Value> TAGUniversalAnalytics::NSNumberFromObject(const kw::Value* object) const {
  // No value gives none, and an integer or real value is returned unchanged.
  if (!object) return std::nullopt;
  if (object->isInteger() || object->isReal()) return *object;
  const std::string* text = object->asString();
  // Booleans, maps and lists give none, and so does any text when no formatter was built.
  if (!text || !numberFormatter_->format) return std::nullopt;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(*text);
  icu::Formattable result;
  icu::ParsePosition position(0);
  // Parsing follows the separators of the device locale, and trailing text fails. "12abc" parses
  // to 12 but stops at index 2 of 5, so it gives none.
  numberFormatter_->format->parse(input, result, position);
  // The whole text must be a number, as the platform's formatter requires.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // An integral result of either size becomes a 64-bit integer value and a fractional one a
  // double, so "3" stays an integer and "3.5" a real.
  switch (result.getType()) {
    case icu::Formattable::kLong:
    case icu::Formattable::kInt64:
      return kw::Value(static_cast<int64_t>(result.getInt64(status)));
    case icu::Formattable::kDouble:
      return kw::Value(result.getDouble(status));
    default:
      // Any other formattable type gives none.
      return std::nullopt;
  }
}
