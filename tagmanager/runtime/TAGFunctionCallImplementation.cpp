/*
 * Implements the base class's key checks and argument look-up, and holds the static table that
 * describes every built-in function. The runtime checks a call's keys with hasRequiredKeys()
 * before calling evaluate(), and subclasses read their properties through argument().
 * TAGFunctionTable() exposes the rows in registration order. TAGFunctionInfoFor() finds one row by
 * id and kind, and requiredKeySet() turns a row's two key slots into a KeySet.
 */
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"

#include <algorithm>
#include <utility>

TAGFunctionCallImplementation::TAGFunctionCallImplementation(std::string functionId,
                                                             KeySet requiredKeys)
    : instanceFunctionId_(std::move(functionId)), requiredKeys_(std::move(requiredKeys)) {}

bool TAGFunctionCallImplementation::hasRequiredKeys(const KeySet& keys) const {
  // std::includes needs both ranges sorted by the same order, which holds because both are
  // KeySets. Example: keys {arg0, arg1, function} against required {arg0, arg1} gives true; an
  // empty required set always gives true.
  return std::includes(keys.begin(), keys.end(), requiredKeys_.begin(), requiredKeys_.end());
}

bool TAGFunctionCallImplementation::hasRequiredKeys(const Arguments& arguments) const {
  // Checked key by key against the map, so extra arguments do not matter; a key present with a
  // null value still counts as present.
  return std::all_of(requiredKeys_.begin(), requiredKeys_.end(),
                     [&](const std::string& key) { return arguments.contains(key); });
}

const TAGPValue* TAGFunctionCallImplementation::argument(const Arguments& arguments,
                                                         std::string_view key) {
  // The transparent comparator lets a string_view be looked up without building a string. The
  // returned pointer is borrowed from the map's shared pointer and stays valid only while
  // `arguments` holds that entry.
  auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : found->second.get();
}

std::string_view TAGFunctionKindName(TAGFunctionKind kind) {
  switch (kind) {
    case TAGFunctionKind::Tag:
      return "tag";
    case TAGFunctionKind::Predicate:
      return "predicate";
    case TAGFunctionKind::Macro:
      return "macro";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

TAGFunctionCallImplementation::KeySet TAGFunctionInfo::requiredKeySet() const {
  TAGFunctionCallImplementation::KeySet keys;
  for (std::string_view key : requiredKeys) {
    // Empty entries mark unused slots: {"arg0", ""} gives {arg0}, and kNone gives the empty set.
    if (!key.empty()) keys.emplace(key);
  }
  return keys;
}

namespace {

using K = TAGFunctionKind;
// Value-initialised, so both slots are empty and a row using it requires no keys.
constexpr std::array<std::string_view, 2> kNone{};
constexpr std::array<std::string_view, 2> kArgs{"arg0", "arg1"};
constexpr std::array<std::string_view, 2> kArg0{"arg0", ""};

// Row order is the order in which the runtime registers the functions. Ids are unique within each
// kind; "_func" appears twice, once as a tag and once as a macro, which is allowed because each
// kind has its own registry.
constexpr TAGFunctionInfo kTable[] = {
    {"_func",
     "TAGCustomFunctionCall",
     K::Tag,
     {"function_call_macro_name", ""},
     false,
     "tag evaluator"},
    {"_img", "TAGArbitraryPixel", K::Tag, {"url", ""}, false, "init"},
    {"_dlw", "TAGDataLayerWrite", K::Tag, {"value", ""}, false, "data layer"},
    {"_ua", "TAGUniversalAnalytics", K::Tag, kNone, false, "data layer"},
    {"_cn", "TAGContains", K::Predicate, kArgs, true, "init"},
    {"_ew", "TAGEndsWith", K::Predicate, kArgs, true, "init"},
    {"_eq", "TAGEquals", K::Predicate, kArgs, true, "init"},
    {"_ge", "TAGGreaterEquals", K::Predicate, kArgs, true, "init"},
    {"_gt", "TAGGreaterThan", K::Predicate, kArgs, true, "init"},
    {"_le", "TAGLessEquals", K::Predicate, kArgs, true, "init"},
    {"_lt", "TAGLessThan", K::Predicate, kArgs, true, "init"},
    {"_re", "TAGRegex", K::Predicate, kArgs, true, "init"},
    {"_sw", "TAGStartsWith", K::Predicate, kArgs, true, "init"},
    {"_adi", "TAGAdvertiserId", K::Macro, kNone, true, "init"},
    {"_aid", "TAGAdvertiserIdFixed", K::Macro, kNone, true, "init"},
    {"_ate", "TAGAdvertisingTrackingEnabledMacro", K::Macro, kNone, true, "init"},
    {"_awcr", "TAGAdwordsClickReferrer", K::Macro, {"conversion_id", ""}, true, "init"},
    {"_ai", "TAGAppId", K::Macro, kNone, true, "init"},
    {"_an", "TAGAppName", K::Macro, kNone, true, "init"},
    {"_av", "TAGAppVersion", K::Macro, kNone, true, "init"},
    {"_c", "TAGConstantMacro", K::Macro, {"value", ""}, true, "init"},
    {"_ctv", "TAGContainerVersionMacro", K::Macro, kNone, true, "the resource's version"},
    {"_func",
     "TAGCustomFunctionCall",
     K::Macro,
     {"function_call_macro_name", ""},
     false,
     "macro evaluator"},
    {"_v", "TAGDataLayerMacro", K::Macro, {"name", ""}, false, "data layer"},
    {"_dn", "TAGDeviceName", K::Macro, kNone, true, "init"},
    {"_enc", "TAGEncode", K::Macro, kArg0, true, "init"},
    {"_e", "TAGEventMacro", K::Macro, kNone, false, "the runtime"},
    {"_duzv", "TAGDuzVersionMacro", K::Macro, kNone, true, "init"},
    {"_hsh", "TAGHashMacro", K::Macro, kArg0, true, "init"},
    {"_jn", "TAGJoinerMacro", K::Macro, kArg0, true, "init"},
    {"_l", "TAGLanguage", K::Macro, kNone, false, "init"},
    {"_awid", "TAGMobileAdwordsUniqueIdMacro", K::Macro, kNone, true, "init"},
    {"_ov", "TAGOsVersion", K::Macro, kNone, true, "init"},
    {"_p", "TAGPlatform", K::Macro, kNone, true, "init"},
    {"_r", "TAGRandom", K::Macro, kNone, false, "init"},
    {"_reg", "TAGRegexGroup", K::Macro, kArgs, true, "init"},
    {"_rs", "TAGResolution", K::Macro, kNone, true, "init"},
    {"_rv", "TAGRuntimeVersion", K::Macro, kNone, true, "init"},
    {"_sv", "TAGSdkVersion", K::Macro, kNone, true, "init"},
    {"_t", "TAGTime", K::Macro, kNone, false, "init"},
};

}  // namespace

std::span<const TAGFunctionInfo> TAGFunctionTable() {
  // The array is static, so the span and any pointer into it stay valid for the life of the
  // program.
  return kTable;
}

const TAGFunctionInfo* TAGFunctionInfoFor(std::string_view functionId, TAGFunctionKind kind) {
  for (const TAGFunctionInfo& info : kTable) {
    // A linear scan matching both kind and id; for example, "_func" asked for as a Predicate
    // matches no row and gives null.
    if (info.kind == kind && info.functionId == functionId) return &info;
  }
  return nullptr;
}
