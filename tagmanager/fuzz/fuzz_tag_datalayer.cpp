// A script of data-layer operations as JSON: [{"push": {...}}, {"get": "a.b"},
// {"pushValue": ["a.b", 1]}, {"clear": "a"}, {"lifetime": "5 s"}, ...]. After every push, get()
// of each dotted path the push named agrees with a reference merge kept beside it, and the
// entries handed to the store archive and read back unchanged. Keys that nest too deep are
// refused, by the data layer and the reference alike.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/datalayer/TAGDataLayerPersistentStoreImpl.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Operations after the 64th are not run (the loop breaks once the count passes 64), so a long
// script still ends quickly.
constexpr size_t kMaxOperations = 64;

// The reference: the model as one Value, merged with the rules written out once more.
void referenceMerge(const kw::Value& from, kw::Value& into) {
  // A map source first turns a non-map target into an empty map, so a pushed map replaces a
  // scalar. Each key then recurses when its value is a map or list, or else overwrites the slot.
  if (from.isDictionary()) {
    if (!into.isDictionary()) into = kw::Value(kw::Dictionary{});
    for (const auto& [key, value] : *from.asDictionary()) {
      kw::Value& slot = into.at(key);
      if (value.isDictionary() || value.isArray()) {
        referenceMerge(value, slot);
      } else {
        slot = value;
      }
    }
  } else if (from.isArray()) {
    // A non-list target becomes an empty list. The target is then padded with default values up to
    // the source's length but never shrunk, so merging [5] into [1,2,3] gives [5,2,3].
    if (!into.isArray()) into = kw::Value(kw::Array{});
    kw::Array& list = *into.asArray();
    const kw::Array& source = *from.asArray();
    while (list.size() < source.size()) list.emplace_back();
    for (size_t i = 0; i < source.size(); ++i) {
      if (source[i].isDictionary() || source[i].isArray()) {
        referenceMerge(source[i], list[i]);
      } else {
        list[i] = source[i];
      }
    }
  }
}

// Splits on every dot with no escaping and keeps empty parts: "a..b" gives "a", "", "b", and an
// empty key gives a single empty part.
std::vector<std::string> split(std::string_view key) {
  std::vector<std::string> parts(1);
  for (char c : key) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A dotted key as a nested map, for the reference.
kw::Value nest(std::string_view key, const kw::Value& value) {
  // Wraps from the last part outwards, so "a.b" with 1 gives {a: {b: 1}}.
  std::vector<std::string> parts = split(key);
  kw::Value nested = value;
  for (size_t i = parts.size(); i-- > 0;) {
    kw::Dictionary level;
    level.emplace(parts[i], std::move(nested));
    nested = kw::Value(std::move(level));
  }
  return nested;
}

// Walks one map per part. A missing key, or a non-map on the way, gives nothing. A null met at any
// part, even before the last, gives null, so with {a: null} get("a.b") is null.
std::optional<kw::Value> referenceGet(const kw::Value& model, std::string_view key) {
  const kw::Value* current = &model;
  for (const std::string& part : split(key)) {
    const kw::Dictionary* map = current->asDictionary();
    if (!map) return std::nullopt;
    auto it = map->find(part);
    if (it == map->end()) return std::nullopt;
    if (it->second.isNull()) return kw::Value();
    current = &it->second;
  }
  return *current;
}

// Values holding NaN skip the equality checks, since NaN never equals itself.
bool hasNaN(const kw::Value& value) {
  if (const double* real = value.asReal()) return std::isnan(*real);
  if (const kw::Array* list = value.asArray()) {
    for (const kw::Value& element : *list) {
      if (hasNaN(element)) return true;
    }
  }
  if (const kw::Dictionary* map = value.asDictionary()) {
    for (const auto& [key, element] : *map) {
      if (hasNaN(element)) return true;
    }
  }
  return false;
}

// Archives every saved entry and reads it back, as the SQLite store would.
class ArchivingStore : public TAGDataLayerPersistentStore {
 public:
  // Every save must carry a nonzero lifetime. Entries keyed "duz.lifetime" must never reach the
  // store.
  void saveKeyValues(const std::vector<TAGKeyValue>& keyValues, uint64_t lifetime) override {
    if (lifetime == 0) __builtin_trap();
    for (const TAGKeyValue& keyValue : keyValues) {
      if (keyValue.key() == "duz.lifetime") __builtin_trap();
      kw::Result<kw::Data> archive = TAGDataLayerPersistentStoreImpl::serialize(keyValue.value());
      if (!archive.ok()) continue;  // nested too deep: the real store raises
      std::optional<kw::Value> back = TAGDataLayerPersistentStoreImpl::unserialize(archive.value());
      // A read-back must exist, and it may differ from what was saved only when it holds NaN.
      if (!back || (!hasNaN(*back) && *back != keyValue.value())) __builtin_trap();
    }
  }
  // Hands back one saved entry, which is why the model starts with "saved.value" set to 1.
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) override {
    callback->onKeyValuesLoaded({{"saved.value", kw::Value(1)}});
  }
  // Clearing does nothing to this store. The reference models a clear on its own.
  void clearKeysWithPrefix(const std::string&) override {}
};

// Every dotted path of a map, as get() reads them.
void paths(const kw::Dictionary& map, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [key, value] : map) {
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    out.push_back(path);
    if (const kw::Dictionary* inner = value.asDictionary()) paths(*inner, path, out);
  }
}

void check(const TAGDataLayer& dataLayer, const kw::Value& model, std::string_view key) {
  std::optional<kw::Value> ours = dataLayer.get(key);
  std::optional<kw::Value> expected = referenceGet(model, key);
  // The data layer and the reference must agree on whether a value exists. The values themselves
  // are compared unless the data layer's value holds NaN.
  if (ours.has_value() != expected.has_value()) __builtin_trap();
  if (ours && !hasNaN(*ours) && *ours != *expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAGLog::setLogger(nullptr);  // lifetimes log every text they refuse
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kw::Result<kw::Value> script =
      kw::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  // Input that is not JSON, or whose top level is not an array, is ignored.
  if (!script.ok() || !script.value().isArray()) return 0;

  auto dataLayer = TAGDataLayer::initWithPersistentStore(std::make_shared<ArchivingStore>());
  // The model starts with the entry loadSaved hands to the data layer.
  kw::Value model = nest("saved.value", kw::Value(1));
  size_t done = 0;
  for (const kw::Value& operation : *script.value().asArray()) {
    if (++done > kMaxOperations) break;
    if (const kw::Dictionary* update = operation["push"].asDictionary()) {
      dataLayer->push(*update);
      for (const auto& [key, value] : *update) {
        // Keys the data layer refuses as nesting too deep are kept out of the reference too.
        if (!TAGDataLayer::nestsTooDeep(key, value)) referenceMerge(nest(key, value), model);
      }
      std::vector<std::string> named;
      paths(*update, "", named);
      // Each dotted path the pushed map names is checked, nested ones included.
      for (const std::string& path : named) check(*dataLayer, model, path);
    } else if (const kw::Array* pair = operation["pushValue"].asArray()) {
      // Only a two-element [key, value] pair with a string key is run; other shapes are skipped.
      if (pair->size() != 2 || !(*pair)[0].isString()) continue;
      const std::string& key = *(*pair)[0].asString();
      dataLayer->pushValue((*pair)[1], key);
      if (!TAGDataLayer::nestsTooDeep(key, (*pair)[1])) {
        referenceMerge(nest(key, (*pair)[1]), model);
      }
      check(*dataLayer, model, key);
    } else if (const std::string* key = operation["get"].asString()) {
      check(*dataLayer, model, *key);
    } else if (const std::string* prefix = operation["clear"].asString()) {
      dataLayer->clearPersistentKeysWithPrefix(*prefix);
      // The reference models a clear as a null pushed at the prefix, so get(prefix) afterwards
      // must agree with that.
      if (!TAGDataLayer::nestsTooDeep(*prefix, kw::Value())) {
        referenceMerge(nest(*prefix, kw::Value()), model);
      }
      check(*dataLayer, model, *prefix);
    } else if (operation.isDictionary() && operation.asDictionary()->contains("lifetime")) {
      std::optional<int64_t> lifetime = TAGDataLayer::parseLifetime(operation["lifetime"]);
      // A lifetime that parses must be positive, and the value's text must begin with a digit.
      if (lifetime && *lifetime <= 0) __builtin_trap();
      if (lifetime) {
        const std::string text = operation["lifetime"].description();
        if (text.empty() || text[0] < '0' || text[0] > '9') __builtin_trap();
      }
    }
  }
  return 0;
}
