// The runtime's construction: the built-in functions, the registries and the macro look-up
// table, with the accessors of what they hold.
#include "tagmanager/runtime/TAGRuntime.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/functions/TAGAdvertiserId.h"
#include "tagmanager/functions/TAGAdwordsClickReferrer.h"
#include "tagmanager/functions/TAGAppId.h"
#include "tagmanager/functions/TAGArbitraryPixel.h"
#include "tagmanager/functions/TAGConstantMacro.h"
#include "tagmanager/functions/TAGDataLayerMacro.h"
#include "tagmanager/functions/TAGDataLayerWrite.h"
#include "tagmanager/functions/TAGDeviceName.h"
#include "tagmanager/functions/TAGEncode.h"
#include "tagmanager/functions/TAGHashMacro.h"
#include "tagmanager/functions/TAGJoinerMacro.h"
#include "tagmanager/functions/TAGPredicate.h"
#include "tagmanager/functions/TAGRandom.h"
#include "tagmanager/functions/TAGRegexGroup.h"
#include "tagmanager/functions/TAGUniversalAnalytics.h"
#include "tagmanager/runtime/TAGCustomFunctionCall.h"
#include "tagmanager/runtime/TAGExperimentMacroHelper.h"
#include "tagmanager/support/TAGLog.h"

// Built once and never deleted; every failure hands out this same static result, which holds the
// default value and is marked as a failure.
const TAGRuntime::ValueResult& TAGRuntime::failureValue() {
  static const ValueResult* failure = new ValueResult(std::make_shared<const TAGPValueAndStatic>(
      TAGPValueAndStatic::failureWithValue(TAGTypes::defaultValue())));
  return *failure;
}

// A null resource is logged and gives null. Otherwise the steps must run in this order: the
// runtime exists before its functions are registered, and the registries exist before the macro
// look-up is built.
std::shared_ptr<TAGRuntime> TAGRuntime::runtimeWithResource(
    TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
    std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
    std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator) {
  if (!resource) {
    TAGLog::error("resource cannot be nil");
    return nullptr;
  }
  auto runtime = std::make_shared<TAGRuntime>(Passkey(), std::move(resource), std::move(dataLayer));
  // Registration runs after make_shared and not in the constructor, because makeBuiltInFunction
  // calls weak_from_this(), which is empty while the object is still being constructed.
  runtime->registerBuiltInFunctions(functionCallMacroEvaluator, functionCallTagEvaluator);
  runtime->buildMacroLookup();
  return runtime;
}

// Rules are copied in resource order with null rules dropped and repeats of the same pointer kept
// only at their first position.
TAGRuntime::TAGRuntime(Passkey, TAGExpandedResourcePtr resource,
                       std::shared_ptr<TAGDataLayer> dataLayer)
    : resource_(std::move(resource)), dataLayer_(std::move(dataLayer)) {
  std::set<TAGExpandedRulePtr> seen;
  for (const TAGExpandedRulePtr& rule : resource_->rules()) {
    if (rule && seen.insert(rule).second) rules_.push_back(rule);
  }
}

TAGFunctionCallImplementationPtr TAGRuntime::makeBuiltInFunction(
    const TAGFunctionInfo& info, const std::shared_ptr<TAGCustomEvaluator>& macroEvaluator,
    const std::shared_ptr<TAGCustomEvaluator>& tagEvaluator) {
  const std::string_view name = info.className;
  // The one class shared by two kinds: the tag row gets the tag evaluator, the macro row the macro
  // evaluator; either may be null.
  if (name == "TAGCustomFunctionCall") {
    return std::make_shared<TAGCustomFunctionCall>(
        info.kind == TAGFunctionKind::Tag ? tagEvaluator : macroEvaluator);
  }
  // Tags.
  if (name == "TAGArbitraryPixel") return std::make_shared<TAGArbitraryPixel>();
  // The runtime's data layer is passed as is, and may be null.
  if (name == "TAGDataLayerWrite") return std::make_shared<TAGDataLayerWrite>(dataLayer_);
  if (name == "TAGUniversalAnalytics") return std::make_shared<TAGUniversalAnalytics>(dataLayer_);
  // Predicates.
  if (name == "TAGContains") return std::make_shared<TAGContains>();
  if (name == "TAGEndsWith") return std::make_shared<TAGEndsWith>();
  if (name == "TAGEquals") return std::make_shared<TAGEquals>();
  if (name == "TAGGreaterEquals") return std::make_shared<TAGGreaterEquals>();
  if (name == "TAGGreaterThan") return std::make_shared<TAGGreaterThan>();
  if (name == "TAGLessEquals") return std::make_shared<TAGLessEquals>();
  if (name == "TAGLessThan") return std::make_shared<TAGLessThan>();
  if (name == "TAGRegex") return std::make_shared<TAGRegex>();
  if (name == "TAGStartsWith") return std::make_shared<TAGStartsWith>();
  // Macros.
  if (name == "TAGAdvertiserId") return std::make_shared<TAGAdvertiserId>();
  if (name == "TAGAdvertiserIdFixed") return std::make_shared<TAGAdvertiserIdFixed>();
  if (name == "TAGAdvertisingTrackingEnabledMacro") {
    return std::make_shared<TAGAdvertisingTrackingEnabledMacro>();
  }
  if (name == "TAGAdwordsClickReferrer") return std::make_shared<TAGAdwordsClickReferrer>();
  if (name == "TAGAppId") return std::make_shared<TAGAppId>();
  if (name == "TAGAppName") return std::make_shared<TAGAppName>();
  if (name == "TAGAppVersion") return std::make_shared<TAGAppVersion>();
  if (name == "TAGConstantMacro") return std::make_shared<TAGConstantMacro>();
  if (name == "TAGContainerVersionMacro") {
    // The version is read once here, so this macro answers the resource's version for the
    // runtime's whole life.
    return std::make_shared<TAGContainerVersionMacro>(resource_->version());
  }
  if (name == "TAGDataLayerMacro") return std::make_shared<TAGDataLayerMacro>(dataLayer_);
  if (name == "TAGDeviceName") return std::make_shared<TAGDeviceName>();
  if (name == "TAGEncode") return std::make_shared<TAGEncode>();
  // A weak pointer is used because the runtime holds this macro in macroMap_; a strong one would
  // form a reference cycle.
  if (name == "TAGEventMacro") return std::make_shared<TAGEventMacro>(weak_from_this());
  if (name == "TAGDuzVersionMacro") return std::make_shared<TAGDuzVersionMacro>();
  if (name == "TAGHashMacro") return std::make_shared<TAGHashMacro>();
  if (name == "TAGJoinerMacro") return std::make_shared<TAGJoinerMacro>();
  if (name == "TAGLanguage") return std::make_shared<TAGLanguage>();
  if (name == "TAGMobileAdwordsUniqueIdMacro") {
    return std::make_shared<TAGMobileAdwordsUniqueIdMacro>();
  }
  if (name == "TAGOsVersion") return std::make_shared<TAGOsVersion>();
  if (name == "TAGPlatform") return std::make_shared<TAGPlatform>();
  if (name == "TAGRandom") return std::make_shared<TAGRandom>();
  if (name == "TAGRegexGroup") return std::make_shared<TAGRegexGroup>();
  if (name == "TAGResolution") return std::make_shared<TAGResolution>();
  if (name == "TAGRuntimeVersion") return std::make_shared<TAGRuntimeVersion>();
  if (name == "TAGSdkVersion") return std::make_shared<TAGSdkVersion>();
  if (name == "TAGTime") return std::make_shared<TAGTime>();
  // An unknown class name gives null, which the caller skips.
  return nullptr;
}

// Each row of TAGFunctionTable() has a branch in makeBuiltInFunction. Ids are unique within a
// kind, so the duplicate check in addFunctionImplToDict does not fire here. The evaluators are
// shared with every "_func" instance that receives them.
void TAGRuntime::registerBuiltInFunctions(const std::shared_ptr<TAGCustomEvaluator>& macroEvaluator,
                                          const std::shared_ptr<TAGCustomEvaluator>& tagEvaluator) {
  // In the order of the function table: tags, predicates, macros. A class not built here is
  // added by whoever provides it (addTrackingTag ...).
  for (const TAGFunctionInfo& info : TAGFunctionTable()) {
    TAGFunctionCallImplementationPtr implementation =
        makeBuiltInFunction(info, macroEvaluator, tagEvaluator);
    if (!implementation) continue;
    switch (info.kind) {
      case TAGFunctionKind::Tag:
        addTrackingTag(std::move(implementation));
        break;
      case TAGFunctionKind::Predicate:
        addPredicate(std::move(implementation));
        break;
      case TAGFunctionKind::Macro:
        addMacro(std::move(implementation));
        break;
    }
  }
}

// Holds lock_ for the whole build so nobody reads a half-built table.
void TAGRuntime::buildMacroLookup() {
  kw::RecursiveMutexLock lock(lock_);
  for (const TAGExpandedRulePtr& rule : rules_) {
    // Calls are grouped under their instance name; a rule adding or removing several calls of one
    // name is recorded once in rules() and once per call in the maps.
    for (const TAGExpandedFunctionCallPtr& call : rule->addMacros()) {
      std::shared_ptr<TAGMacroInfo> info =
          addOrGetMacroInfoForKey(functionNameFromFunctionCall(*call), macroLookup_);
      info->addRule(rule);
      info->addAddMacro(call, rule);
    }
    for (const TAGExpandedFunctionCallPtr& call : rule->removeMacros()) {
      std::shared_ptr<TAGMacroInfo> info =
          addOrGetMacroInfoForKey(functionNameFromFunctionCall(*call), macroLookup_);
      info->addRule(rule);
      info->addRemoveMacro(call, rule);
    }
  }
  // Default calls: a call whose not-default property is absent or false becomes the default of its
  // name, and a later one replaces an earlier one. Example: calls A (true), B (absent), C (false)
  // leave C as the default. A name with no rule gets an entry only if one of its calls qualifies.
  for (const auto& [name, calls] : resource_->allMacros()) {
    for (const TAGExpandedFunctionCallPtr& call : calls) {
      const TAGPValuePtr notDefault =
          call->propertyForKey(TAGExpandedFunctionCall::notDefaultMacroKey());
      if (notDefault && TAGTypes::truth(TAGTypes::valueToBoolean(notDefault.get()))) continue;
      addOrGetMacroInfoForKey(name, macroLookup_)->setDefaultFunctionCall(call);
    }
  }
}

// Null or id-less implementations and duplicate ids raise; on a duplicate, the first registration
// stays in the map.
void TAGRuntime::addFunctionImplToDict(FunctionMap& map,
                                       const TAGFunctionCallImplementationPtr& implementation) {
  if (!implementation || implementation->instanceFunctionId().empty()) {
    kw::raise("IllegalArgumentException", "instanceFunctionId should be set");
  }
  const std::string& id = implementation->instanceFunctionId();
  if (map.count(id) != 0) {
    kw::raise("IllegalArgumentException", "Duplicate function type name: " + id);
  }
  map.emplace(id, implementation);
}

void TAGRuntime::addTrackingTag(TAGFunctionCallImplementationPtr implementation) {
  // lock_ is recursive, so these registration calls also work from code that already holds it.
  kw::RecursiveMutexLock lock(lock_);
  addFunctionImplToDict(trackingTagMap_, implementation);
}

void TAGRuntime::addPredicate(TAGFunctionCallImplementationPtr implementation) {
  kw::RecursiveMutexLock lock(lock_);
  addFunctionImplToDict(predicateMap_, implementation);
}

void TAGRuntime::addMacro(TAGFunctionCallImplementationPtr implementation) {
  kw::RecursiveMutexLock lock(lock_);
  addFunctionImplToDict(macroMap_, implementation);
}

// Returns the existing info or inserts a new one; it is shared, so changes through the returned
// pointer show in the map.
std::shared_ptr<TAGMacroInfo> TAGRuntime::addOrGetMacroInfoForKey(std::string_view name,
                                                                  MacroLookup& macroLookup) {
  auto found = macroLookup.find(name);
  if (found != macroLookup.end()) return found->second;
  auto info = std::make_shared<TAGMacroInfo>();
  macroLookup.emplace(std::string(name), info);
  return info;
}

std::string TAGRuntime::functionNameFromFunctionCall(const TAGExpandedFunctionCall& call) {
  const TAGPValuePtr name = call.propertyForKey(TAGExpandedFunctionCall::instanceNameKey());
  return TAGTypes::text(TAGTypes::valueToString(name.get()));
}

std::optional<std::string> TAGRuntime::currentEventName() const {
  // A mutex separate from lock_, so the event name can be read without waiting for an evaluation
  // that holds lock_.
  kw::MutexLock lock(currentEventNameLock_);
  return currentEventName_;
}

// Returns a copy taken under the lock; later registrations do not change it, though the
// implementations themselves are shared.
TAGRuntime::FunctionMap TAGRuntime::trackingTagMap() const {
  kw::RecursiveMutexLock lock(lock_);
  return trackingTagMap_;
}

TAGRuntime::FunctionMap TAGRuntime::predicateMap() const {
  kw::RecursiveMutexLock lock(lock_);
  return predicateMap_;
}

TAGRuntime::FunctionMap TAGRuntime::macroMap() const {
  kw::RecursiveMutexLock lock(lock_);
  return macroMap_;
}

uint64_t TAGRuntime::maxFunctionExecutions() const {
  kw::RecursiveMutexLock lock(lock_);
  return maxFunctionExecutions_;
}

void TAGRuntime::setMaxFunctionExecutions(uint64_t maxFunctionExecutions) {
  kw::RecursiveMutexLock lock(lock_);
  maxFunctionExecutions_ = maxFunctionExecutions;
}

uint64_t TAGRuntime::maxBytesBuilt() const {
  kw::RecursiveMutexLock lock(lock_);
  return maxBytesBuilt_;
}

void TAGRuntime::setMaxBytesBuilt(uint64_t maxBytesBuilt) {
  kw::RecursiveMutexLock lock(lock_);
  maxBytesBuilt_ = maxBytesBuilt;
}

// A copy of the map, taken under the lock; the TAGMacroInfo objects it points to are shared with
// the runtime.
TAGRuntime::MacroLookup TAGRuntime::macroLookup() const {
  kw::RecursiveMutexLock lock(lock_);
  return macroLookup_;
}

void TAGRuntime::setSupplementals(const std::vector<TAGPSupplemental>& supplementals) {
  // Without a data layer there is nowhere to apply experiments, so all supplementals are ignored.
  if (!dataLayer_) return;
  for (const TAGPSupplemental& supplemental : supplementals) {
    // Only supplementals whose name starts with "gaExperiment:" are handled; "gaExperiment:a" is
    // handled, "other" is skipped.
    if (!supplemental.name().starts_with("gaExperiment:")) continue;
    // Each supplemental is handled in its own try block, so one that throws is logged and the rest
    // are still applied.
    try {
      TAGExperimentMacroHelper::handleExperimentSupplemental(*dataLayer_, supplemental);
    } catch (...) {
      TAGLog::error("Experiment supplemental " + supplemental.name() +
                    " failed: " + describeException(std::current_exception()));
    }
  }
}

std::string TAGRuntime::describeException(const std::exception_ptr& exception) {
  try {
    // Rethrowing is the only way to inspect an exception_ptr. kw::Exception is tried first, giving
    // "name: reason"; any std::exception gives its what(); anything else gives "unknown
    // exception".
    std::rethrow_exception(exception);
  } catch (const kw::Exception& named) {
    return named.name() + ": " + named.reason();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown exception";
  }
}

size_t TAGRuntime::serialisedSize(const TAGPValuePtr& value) {
  // Null counts as zero bytes; otherwise protobuf's serialised byte size.
  return value ? value->ByteSizeLong() : 0;
}

bool TAGRuntime::hasReferences(const TAGExpandedFunctionCall::PropertiesMap& properties) {
  // A null value counts as having references, so only a call whose every property is present and
  // free of references is reported false; an empty map gives false.
  return std::any_of(properties.begin(), properties.end(), [](const auto& entry) {
    return !entry.second || entry.second->contains_references();
  });
}
