/*
 * Builds hit dictionaries. Each factory records its usage code, starts a builder with the hit type
 * under "&t" and stores its fields after conversion by GAIUtil, so an absent field becomes the
 * null marker instead of being left out. Setters add or overwrite plain parameters. Ecommerce
 * records are held as shared pointers and turned into indexed keys only when build() runs.
 * Impression lists are three parallel vectors kept in step by addProductImpression, one slot per
 * distinct list name. build() copies the parameters first, so later ecommerce entries overwrite
 * any key they share with them.
 */
#include "analytics/GAIDictionaryBuilder.h"

#include <algorithm>
#include <utility>

#include "analytics/GAIFields.h"
#include "analytics/GAILog.h"
#include "analytics/GAIStringUtil.h"
#include "analytics/GAIUsageTracker.h"
#include "analytics/GAIUtil.h"

namespace {

// Class names as the platform's descriptions print them in warnings.
const char* className(const kw::Value& value) {
  // Maps a value's type to the platform class name used in warning texts; booleans, integers and
  // reals all report the same number class.
  switch (value.type()) {
    case kw::Value::Type::Null:
      return "NSNull";
    case kw::Value::Type::Boolean:
    case kw::Value::Type::Integer:
    case kw::Value::Type::Real:
      return "NSNumber";
    case kw::Value::Type::String:
      return "NSString";
    case kw::Value::Type::Data:
      return "NSData";
    case kw::Value::Type::Date:
      return "NSDate";
    case kw::Value::Type::Array:
      return "NSArray";
    case kw::Value::Type::Dictionary:
      return "NSDictionary";
  }
  // Fallback for a type value outside the cases above.
  return "NSObject";
}

void addEntries(kw::Dictionary& into, const kw::Dictionary& entries) {
  // Later entries overwrite existing keys, so the order of addEntries calls decides which value
  // wins.
  for (const auto& [key, value] : entries) into[key] = value;
}

}  // namespace

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::withHitType(const char* hitType) {
  // Every factory starts here, with the hit type as the only parameter before the caller's fields
  // are added.
  auto builder = std::make_shared<GAIDictionaryBuilder>();
  builder->parameters_["&t"] = hitType;
  return builder;
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createAppView() {
  // createAppView and createScreenView build the same "screenview" hit and differ only in the
  // usage code they record.
  GAIUsageTracker::trackAction("createAppView");
  return withHitType("screenview");
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createScreenView() {
  GAIUsageTracker::trackAction("createScreenView");
  return withHitType("screenview");
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createEventWithCategory(
    const Text& category, const Text& action, const Text& label, const kw::Value& value) {
  GAIUsageTracker::trackAction("createEventWithCategory:action:label:value:");
  auto builder = withHitType("event");
  auto& p = builder->parameters_;
  // Each field is written even when absent: a missing text becomes the null marker, so a later
  // get() returns none without a warning.
  p["&ec"] = valueForString(category);
  p["&ea"] = valueForString(action);
  p["&el"] = valueForString(label);
  // The value goes through the number conversion, so an integer 42 is stored as the text "42".
  p["&ev"] = valueForNumber(value);
  return builder;
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createExceptionWithDescription(
    const Text& description, const kw::Value& fatal) {
  GAIUsageTracker::trackAction("createExceptionWithDescription:withFatal:");
  // Shares its body with gai_exceptionWithDescription, so the uncaught-exception path builds the
  // same hit without recording a usage code.
  return gai_exceptionWithDescription(description, fatal);
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::gai_exceptionWithDescription(
    const Text& description, const kw::Value& fatal) {
  auto builder = withHitType("exception");
  // The fatal flag is converted like any number and stored as text.
  builder->parameters_["&exf"] = valueForNumber(fatal);
  builder->parameters_["&exd"] = valueForString(description);
  return builder;
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createItemWithTransactionId(
    const Text& transactionId, const Text& name, const Text& sku, const Text& category,
    const kw::Value& price, const kw::Value& quantity, const Text& currencyCode) {
  GAIUsageTracker::trackAction(
      "createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:");
  auto builder = withHitType("item");
  auto& p = builder->parameters_;
  // Uses the same "&ti" and "&cu" keys as createTransactionWithId.
  p["&ti"] = valueForString(transactionId);
  p["&in"] = valueForString(name);
  p["&ic"] = valueForString(sku);
  p["&iv"] = valueForString(category);
  p["&ip"] = valueForNumber(price);
  p["&iq"] = valueForNumber(quantity);
  p["&cu"] = valueForString(currencyCode);
  return builder;
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createSocialWithNetwork(
    const Text& network, const Text& action, const Text& target) {
  GAIUsageTracker::trackAction("createSocialWithNetwork:action:target:");
  auto builder = withHitType("social");
  auto& p = builder->parameters_;
  p["&sn"] = valueForString(network);
  p["&sa"] = valueForString(action);
  p["&st"] = valueForString(target);
  return builder;
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createTimingWithCategory(
    const Text& category, const kw::Value& interval, const Text& name, const Text& label) {
  GAIUsageTracker::trackAction("createTimingWithCategory:interval:name:label:");
  auto builder = withHitType("timing");
  auto& p = builder->parameters_;
  p["&utc"] = valueForString(category);
  p["&utv"] = valueForString(name);
  p["&utl"] = valueForString(label);
  // The interval is the only numeric field here; the three texts may be absent and then store the
  // null marker.
  p["&utt"] = valueForNumber(interval);
  return builder;
}

std::shared_ptr<GAIDictionaryBuilder> GAIDictionaryBuilder::createTransactionWithId(
    const Text& transactionId, const Text& affiliation, const kw::Value& revenue,
    const kw::Value& tax, const kw::Value& shipping, const Text& currencyCode) {
  GAIUsageTracker::trackAction(
      "createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:");
  auto builder = withHitType("transaction");
  auto& p = builder->parameters_;
  p["&ti"] = valueForString(transactionId);
  p["&ta"] = valueForString(affiliation);
  p["&tr"] = valueForNumber(revenue);
  p["&tt"] = valueForNumber(tax);
  p["&ts"] = valueForNumber(shipping);
  p["&cu"] = valueForString(currencyCode);
  return builder;
}

// Thin wrappers over GAIUtil, so builders and ecommerce records share one conversion.
kw::Value GAIDictionaryBuilder::valueForString(const Text& value) {
  return GAIUtil::valueForString(value);
}

kw::Value GAIDictionaryBuilder::valueForNumber(const kw::Value& value) {
  return GAIUtil::valueForNumber(value);
}

GAIDictionaryBuilder& GAIDictionaryBuilder::set(const Text& value, const Text& key) {
  GAIUsageTracker::trackAction("set:forKey:");
  // Without a key the builder is returned unchanged, so chained calls still continue.
  if (!key) {
    GAILogPlainWarning("nil key not allowed in setString");
    return *this;
  }
  parameters_[*key] = valueForString(value);
  return *this;
}

GAIDictionaryBuilder& GAIDictionaryBuilder::setAll(const kw::Dictionary& parameters) {
  GAIUsageTracker::trackAction("setAll:");
  for (const auto& [key, value] : parameters) {
    // Values are stored as given, not converted. Anything other than a text or null marker, a
    // number for example, is skipped with a warning that names its platform class.
    if (value.isString() || value.isNull()) {
      parameters_[key] = value;
    } else {
      GAILogPlainWarning(std::string("Unexpected value type: ") + className(value));
    }
  }
  return *this;
}

std::optional<std::string> GAIDictionaryBuilder::get(const Text& key) const {
  GAIUsageTracker::trackAction("dictionaryGet:");
  // A missing key is treated like an absent entry, so both lead to the same warning.
  const auto entry = key ? parameters_.find(*key) : parameters_.end();
  if (entry == parameters_.end()) {
    GAILogPlainWarning("Unexpected type in Builder: (null)");
    return std::nullopt;
  }
  // A stored text is returned as a copy; a null marker falls through and returns none without a
  // warning.
  if (const std::string* text = entry->second.asString()) return *text;
  if (!entry->second.isNull()) {
    GAILogPlainWarning(std::string("Unexpected type in Builder: ") + className(entry->second));
  }
  return std::nullopt;
}

GAIDictionaryBuilder& GAIDictionaryBuilder::setCampaignParametersFromUrl(const Text& urlString) {
  GAIUsageTracker::trackAction("setCampaignParametersFromUrl:");
  // A missing URL becomes "". When urlParams finds no query part, the whole text is parsed as a
  // query, which is how a bare query is accepted.
  const std::string text = urlString.value_or("");
  std::string query = GAIStringUtil::urlParams(text);
  if (query.empty()) query = text;
  const auto decoded = GAIStringUtil::decodeParametersFromQuery(query);
  static constexpr std::pair<const char*, const char*> kCampaignKeys[] = {
      {"gclid", "&gclid"},   {"dclid", "&dclid"},    {"gmob_t", "&gmob_t"},
      {"utm_source", "&cs"}, {"utm_medium", "&cm"},  {"utm_campaign", "&cn"},
      {"utm_term", "&ck"},   {"utm_content", "&cc"}, {"utm_id", "&ci"},
  };
  // All nine keys are written on every call: a parameter the URL lacks stores the null marker and
  // so clears any earlier value. For example, "utm_source=news" gives "&cs" the text "news" and
  // null markers for "&cm", "&gclid" and the rest.
  for (const auto& [source, target] : kCampaignKeys) {
    const auto found = decoded.find(source);
    parameters_[target] = valueForString(found == decoded.end() ? Text() : Text(found->second));
  }
  return *this;
}

GAIDictionaryBuilder& GAIDictionaryBuilder::setProductAction(
    std::shared_ptr<GAIEcommerceProductAction> action) {
  // Replaces any earlier action. A null pointer clears it, and build() then adds no action fields.
  productAction_ = std::move(action);
  return *this;
}

GAIDictionaryBuilder& GAIDictionaryBuilder::addProduct(
    std::shared_ptr<GAIEcommerceProduct> product) {
  // Order matters: a product's position in products_ becomes its 1-based index in build().
  if (product) products_.push_back(std::move(product));
  return *this;
}

GAIDictionaryBuilder& GAIDictionaryBuilder::addPromotion(
    std::shared_ptr<GAIEcommercePromotion> promotion) {
  if (promotion) promotions_.push_back(std::move(promotion));
  return *this;
}

GAIDictionaryBuilder& GAIDictionaryBuilder::addProductImpression(
    std::shared_ptr<GAIEcommerceProduct> product, const Text& impressionList,
    const Text& impressionSource) {
  if (!product) return *this;
  const std::string name = impressionList.value_or("");
  // Lists are found by name with a linear search. A new name is appended to all three parallel
  // vectors at once, so one index addresses a list's name, source and products.
  auto position = std::find(impressionListNames_.begin(), impressionListNames_.end(), name);
  if (position == impressionListNames_.end()) {
    impressionListNames_.push_back(name);
    // The source is recorded only when the list is created; later sources for the same name are
    // ignored.
    impressionListSources_.push_back(impressionSource.value_or(""));
    impressionLists_.emplace_back();
    // Reassigned because push_back invalidates the old end iterator; the new name is now the last
    // element.
    position = impressionListNames_.end() - 1;
  }
  // The name's offset is also the index into impressionLists_, which holds because the three
  // vectors only ever grow together.
  impressionLists_[static_cast<size_t>(position - impressionListNames_.begin())].push_back(
      std::move(product));
  return *this;
}

kw::Dictionary GAIDictionaryBuilder::build() const {
  // Works on a copy, so build() leaves the builder unchanged and can be called again.
  kw::Dictionary built = parameters_;
  if (productAction_) addEntries(built, productAction_->build());
  // Indexes are 1-based: the second product is built with index 2.
  for (size_t i = 0; i < products_.size(); ++i)
    addEntries(built, products_[i]->buildWithIndex(i + 1));
  for (size_t i = 0; i < promotions_.size(); ++i) {
    addEntries(built, promotions_[i]->buildWithIndex(i + 1));
  }
  // List l gets index l+1: its name goes under listKey plus "nm", its source under "ls" only when
  // non-empty, and then each product is built with its list index and its 1-based position in that
  // list.
  for (size_t l = 0; l < impressionListNames_.size(); ++l) {
    const std::string listKey = GAIEcommerceFields::impressionListForIndex(l + 1);
    built[listKey + "nm"] = impressionListNames_[l];
    if (!impressionListSources_[l].empty()) built[listKey + "ls"] = impressionListSources_[l];
    const auto& products = impressionLists_[l];
    for (size_t n = 0; n < products.size(); ++n) {
      addEntries(built, products[n]->buildWithListIndex(l + 1, n + 1));
    }
  }
  return built;
}
