/*
 * Turns one network entry of a mediation response into a GADMAdNetworkConfig and formats its
 * fields for pings and logs. initWithDictionary checks the identifier first and stops there on a
 * bad one, then copies the optional parts and lets chooseAdapterClass pick the adapter class from
 * the offered names. Failures go through an optional out-pointer, so a caller passing null gets
 * only the return value.
 */
#include "ads/mediation/GADMAdNetworkConfig.h"

#include <vector>

#include "ads/mediation/GADMAdapterRegistry.h"

namespace {

constexpr const char* kNoNetworkID =
    "The RoDud Mediation response was invalid: An ad network config has no network ID.";
constexpr const char* kInvalidNetworkID =
    "The RoDud Mediation response was invalid: An ad network config has an invalid network ID.";

// A copy of the dictionary under `key`; a field of the wrong type reads the same as a missing one
// (nullopt).
std::optional<kw::Dictionary> dictionaryFor(const kw::Dictionary& d, std::string_view key) {
  auto found = d.find(key);
  if (found == d.end() || !found->second.isDictionary()) return std::nullopt;
  return *found->second.asDictionary();
}

// Same rule as dictionaryFor, for arrays.
std::optional<kw::Array> arrayFor(const kw::Dictionary& d, std::string_view key) {
  auto found = d.find(key);
  if (found == d.end() || !found->second.isArray()) return std::nullopt;
  return *found->second.asArray();
}

// With a null `error` the failure is silent; the caller sees only the nullptr or the missing
// adapter.
void fail(std::optional<GADRequestError>* error, int64_t code, const std::string& message) {
  if (error) *error = GADRequestError::errorWithCode(code, message);
}

// A number's decimal text as the platform's stringValue gives it.
std::optional<std::string> identifierText(const kw::Value& id) {
  // Strings are kept as given and numbers become text, e.g. integer 42 gives "42"; any other type
  // (array, null) gives nullopt, which initWithDictionary reports as the invalid-ID error.
  if (const std::string* text = id.asString()) return *text;
  if (id.isInteger() || id.isReal()) return id.stringValue();
  return std::nullopt;
}

// Comma-space separated, e.g. {"A","B"} gives "A, B"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::shared_ptr<GADMAdNetworkConfig> GADMAdNetworkConfig::initWithDictionary(
    const kw::Dictionary& dictionary, std::optional<GADRequestError>* error) {
  auto id = dictionary.find("id");
  if (id == dictionary.end()) {
    fail(error, kGADErrorMediationDataError, kNoNetworkID);
    return nullptr;
  }
  std::optional<std::string> networkID = identifierText(id->second);
  if (!networkID) {
    fail(error, kGADErrorMediationDataError, kInvalidNetworkID);
    return nullptr;
  }
  auto config = std::make_shared<GADMAdNetworkConfig>();
  config->networkID_ = std::move(*networkID);
  config->credentials_ = dictionaryFor(dictionary, "data");
  config->extras_ = dictionaryFor(dictionary, "extras");
  config->ad_ = dictionaryFor(dictionary, "ad");
  // Kept as a raw value of any type; allocationIDString decides how it becomes text.
  if (auto allocation = dictionary.find("allocation_id"); allocation != dictionary.end())
    config->allocationID_ = allocation->second;
  config->impressionURLs_ = arrayFor(dictionary, "imp_urls");
  config->adapterList_ = arrayFor(dictionary, "adapters");
  // An adapter problem is reported but the configuration is still returned, so callers must check
  // adapterClass() themselves.
  if (auto problem = config->chooseAdapterClass(); problem && error) *error = std::move(problem);
  return config;
}

// Picks the first entry that is a string, names a known class, implements the current API and is
// an adapter class. Non-strings and unknown names are skipped silently; old-API names are
// collected. Stopping at the first match means old-API names listed after it are never collected.
std::optional<GADRequestError> GADMAdNetworkConfig::chooseAdapterClass() {
  std::vector<std::string> oldAPINames;
  if (adapterList_) {
    for (const kw::Value& entry : *adapterList_) {
      const std::string* name = entry.asString();
      if (!name) continue;
      const kw::Class* cls = kw::ClassRegistry::classNamed(*name);
      if (!cls) continue;
      if (!GADMAdapterRegistry::classImplementsCurrentAdapterAPI(cls)) {
        oldAPINames.push_back(*name);
        continue;
      }
      if (GADMAdapterRegistry::classIsAdapterClass(cls)) {
        adapterClass_ = cls;
        break;
      }
    }
  }
  // The tail is added only when nothing was chosen: with list ["X","Y"], X old and Y valid, Y is
  // chosen and an error naming X still comes back, without the tail.
  const std::string tail = adapterClass_ ? "" : " No valid adapters found for this ad network.";
  if (oldAPINames.size() == 1) {
    return GADRequestError::errorWithCode(kGADErrorMediationAdapterError,
                                          "Ad network adapter " + oldAPINames.front() +
                                              " implements an old API. Please update the adapter." +
                                              tail);
  }
  if (oldAPINames.size() > 1) {
    return GADRequestError::errorWithCode(
        kGADErrorMediationAdapterError, "Ad network adapters (" + joined(oldAPINames) +
                                            ") implement an old API. Please update the adapters." +
                                            tail);
  }
  // Reached only when no old-API name was seen; a missing list prints as "(null)".
  if (!adapterClass_) {
    const std::string names =
        adapterList_ ? kw::Value(*adapterList_).description() : std::string("(null)");
    return GADRequestError::errorWithCode(
        kGADErrorMediationAdapterError,
        "Cannot find an ad network adapter with the name(s): " + names +
            ". Remember to link all required ad network adapters and SDKs, and set -ObjC in the "
            "'Other Linker Flags' setting of your build target.");
  }
  return std::nullopt;
}

// Null yields nullopt, strings stay verbatim, numbers use stringValue and any other value its
// description.
std::optional<std::string> GADMAdNetworkConfig::allocationIDString() const {
  if (!allocationID_ || allocationID_->isNull()) return std::nullopt;
  if (const std::string* text = allocationID_->asString()) return *text;
  if (allocationID_->isNumber()) return allocationID_->stringValue();
  return allocationID_->description();
}

std::optional<std::string> GADMAdNetworkConfig::publisherID() const {
  if (!credentials_) return std::nullopt;
  auto found = credentials_->find("pubid");
  if (found == credentials_->end() || !found->second.isString()) return std::nullopt;
  return *found->second.asString();
}

// The publisher ID, when present, stands in for the whole credentials dump.
std::string GADMAdNetworkConfig::description() const {
  const std::string adapter = adapterClass_ ? adapterClass_->name() : "(null)";
  std::string data;
  if (auto pubid = publisherID()) {
    data = *pubid;
  } else {
    data = credentials_ ? kw::Value(*credentials_).description() : "(null)";
  }
  return "networkID:" + networkID_ + " adapter:" + adapter + " data:" + data;
}
