#include "tagmanager/runtime/TAGRuntime.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>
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
#include "tagmanager/resource/TAGResourceUtil.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/runtime/TAGCustomFunctionCall.h"
#include "tagmanager/runtime/TAGExperimentMacroHelper.h"
#include "tagmanager/support/TAGLog.h"

namespace {

template <typename Keys>
std::string describeKeys(const Keys& keys) {
  std::string text = "(";
  bool first = true;
  for (const auto& key : keys) {
    if (!first) text += ", ";
    first = false;
    text += key;
  }
  return text + ")";
}

std::string describeException(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const kw::Exception& named) {
    return named.name() + ": " + named.reason();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A failure an implementation returned, as its exception would read: "<domain>: <reason>",
// or the reason alone when it names no domain.
std::string describeFailure(const kw::Error& error) {
  const std::string reason = error.localizedDescription();
  return error.domain.empty() ? reason : error.domain + ": " + reason;
}

size_t serialisedSize(const TAGPValuePtr& value) {
  return value ? value->ByteSizeLong() : 0;
}

// Whether a call's properties must be expanded before they are its arguments.
bool hasReferences(const TAGExpandedFunctionCall::PropertiesMap& properties) {
  return std::any_of(properties.begin(), properties.end(), [](const auto& entry) {
    return !entry.second || entry.second->contains_references();
  });
}

}  // namespace

// Counts one level of nesting of the running evaluation for as long as it lives.
class TAGRuntime::NestingScope {
 public:
  explicit NestingScope(Evaluation* evaluation) : evaluation_(evaluation) {
    if (evaluation_) ++evaluation_->nesting;
  }
  ~NestingScope() {
    if (evaluation_) --evaluation_->nesting;
  }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  Evaluation* evaluation_;
};

const TAGRuntime::ValueResult& TAGRuntime::failureValue() {
  static const ValueResult* failure = new ValueResult(std::make_shared<const TAGPValueAndStatic>(
      TAGPValueAndStatic::failureWithValue(TAGTypes::defaultValue())));
  return *failure;
}

std::shared_ptr<TAGRuntime> TAGRuntime::runtimeWithResource(
    TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
    std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
    std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator) {
  if (!resource) {
    TAGLog::error("resource cannot be nil");
    return nullptr;
  }
  auto runtime = std::make_shared<TAGRuntime>(Passkey(), std::move(resource), std::move(dataLayer));
  runtime->registerBuiltInFunctions(functionCallMacroEvaluator, functionCallTagEvaluator);
  runtime->buildMacroLookup();
  return runtime;
}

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
  if (name == "TAGCustomFunctionCall") {
    return std::make_shared<TAGCustomFunctionCall>(
        info.kind == TAGFunctionKind::Tag ? tagEvaluator : macroEvaluator);
  }
  // Tags.
  if (name == "TAGArbitraryPixel") return std::make_shared<TAGArbitraryPixel>();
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
    return std::make_shared<TAGContainerVersionMacro>(resource_->version());
  }
  if (name == "TAGDataLayerMacro") return std::make_shared<TAGDataLayerMacro>(dataLayer_);
  if (name == "TAGDeviceName") return std::make_shared<TAGDeviceName>();
  if (name == "TAGEncode") return std::make_shared<TAGEncode>();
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
  return nullptr;
}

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

void TAGRuntime::buildMacroLookup() {
  kw::RecursiveMutexLock lock(lock_);
  for (const TAGExpandedRulePtr& rule : rules_) {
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
  for (const auto& [name, calls] : resource_->allMacros()) {
    for (const TAGExpandedFunctionCallPtr& call : calls) {
      const TAGPValuePtr notDefault =
          call->propertyForKey(TAGExpandedFunctionCall::notDefaultMacroKey());
      if (notDefault && TAGTypes::truth(TAGTypes::valueToBoolean(notDefault.get()))) continue;
      addOrGetMacroInfoForKey(name, macroLookup_)->setDefaultFunctionCall(call);
    }
  }
}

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
  kw::MutexLock lock(currentEventNameLock_);
  return currentEventName_;
}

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

TAGRuntime::MacroLookup TAGRuntime::macroLookup() const {
  kw::RecursiveMutexLock lock(lock_);
  return macroLookup_;
}

template <typename Body>
auto TAGRuntime::evaluate(Body body) -> decltype(body()) {
  using Result = decltype(body());
  // What is pushed while the lock is held (push-after-evaluate values, data-layer write tags,
  // application handlers) is pushed once it is let go, in order.
  TAGDataLayer::PushHold hold;
  Result result{};
  {
    kw::RecursiveMutexLock lock(lock_);
    Evaluation own;
    const bool outermost = evaluation_ == nullptr;
    if (outermost) evaluation_ = &own;
    try {
      result = body();
    } catch (...) {
      // Implementations return their failures and the custom function catches what the
      // application raises; this is the last guard for anything else (memory exhaustion),
      // so that no exception leaves the runtime.
      TAGLog::error("Evaluation failed: " + describeException(std::current_exception()));
    }
    if (outermost) evaluation_ = nullptr;
  }
  hold.release();
  return result;
}

void TAGRuntime::pushToDataLayer(const kw::Dictionary& update) {
  if (!dataLayer_) return;
  try {
    dataLayer_->push(update);
  } catch (...) {
    TAGLog::error("pushAfterEvaluate: push failed: " + describeException(std::current_exception()));
  }
}

void TAGRuntime::evaluateTags(const std::string& eventName) {
  evaluate([&] {
    lock_.assertHeld();  // evaluate() runs the body under the lock
    std::optional<std::string> previous;
    {
      kw::MutexLock lock(currentEventNameLock_);
      previous = std::exchange(currentEventName_, eventName);
    }
    ++eventEpoch_;
    struct Restore {
      TAGRuntime* runtime;
      std::optional<std::string> previous;
      ~Restore() {
        runtime->lock_.assertHeld();  // destroyed inside the evaluation
        {
          kw::MutexLock lock(runtime->currentEventNameLock_);
          runtime->currentEventName_ = std::move(previous);
        }
        ++runtime->eventEpoch_;
      }
    } restore{this, std::move(previous)};

    const TAGSetAndStatic tags = calculateTagsToRunForRules(rules_);
    const TAGSetAndStatic::Set& toRun = *tags.set();
    std::unordered_set<const TAGExpandedFunctionCall*> ran;
    ran.reserve(toRun.size());
    for (const TAGExpandedRulePtr& rule : rules_) {
      for (const TAGExpandedFunctionCallPtr& tag : rule->addTags()) {
        if (toRun.count(tag) == 0 || !ran.insert(tag.get()).second) continue;
        PendingMacroExpansions pending;
        (void)executeFunction(tag, trackingTagMap_, pending);
      }
    }
    return 0;
  });
}

TAGRuntime::ValueResult TAGRuntime::evaluateMacroReference(const std::string& macroName) {
  ValueResult result = evaluate([&] {
    lock_.assertHeld();  // evaluate() runs the body under the lock
    PendingMacroExpansions pending;
    return evaluateMacroReferenceWithCycleDetection(macroName, pending);
  });
  return result ? result : failureValue();
}

void TAGRuntime::setSupplementals(const std::vector<TAGPSupplemental>& supplementals) {
  if (!dataLayer_) return;
  for (const TAGPSupplemental& supplemental : supplementals) {
    if (!supplemental.name().starts_with("gaExperiment:")) continue;
    try {
      TAGExperimentMacroHelper::handleExperimentSupplemental(*dataLayer_, supplemental);
    } catch (...) {
      TAGLog::error("Experiment supplemental " + supplemental.name() +
                    " failed: " + describeException(std::current_exception()));
    }
  }
}

bool TAGRuntime::enterNesting() {
  Evaluation* evaluation = evaluation_;
  if (evaluation == nullptr) return true;
  if (evaluation->aborted) return false;
  if (evaluation->nesting >= kMaxNesting) {
    evaluation->aborted = true;
    TAGLog::error("Evaluation nested deeper than " + std::to_string(kMaxNesting) +
                  " levels; the rest of it fails");
    return false;
  }
  return true;
}

TAGSetAndStatic TAGRuntime::calculateTagsToRunForRules(
    const std::vector<TAGExpandedRulePtr>& rules) {
  TAGAddRemoveTagsPopulator populator;
  PendingMacroExpansions pending;
  return calculateGenericToRunForRules(rules, pending, populator);
}

TAGSetAndStatic TAGRuntime::calculateMacrosToRunForRules(
    const std::vector<TAGExpandedRulePtr>& rules, std::string_view /*macroName*/,
    const TAGMacroInfo::CallsByRule& addMacros, const TAGMacroInfo::CallsByRule& removeMacros,
    PendingMacroExpansions& pending) {
  TAGAddRemoveMacrosPopulator populator(addMacros, removeMacros);
  return calculateGenericToRunForRules(rules, pending, populator);
}

TAGSetAndStatic TAGRuntime::calculateGenericToRunForRules(
    const std::vector<TAGExpandedRulePtr>& rules, PendingMacroExpansions& pending,
    TAGAddRemoveSetPopulator& populator) {
  if (rules.empty()) {
    // A macro no rule adds or removes (most of them): nothing to evaluate or to allocate.
    static const auto* const none =
        new std::shared_ptr<const TAGSetAndStatic::Set>(std::make_shared<TAGSetAndStatic::Set>());
    return TAGSetAndStatic::setWithSet(*none, true);
  }
  TAGSetAndStatic::Set add;
  TAGSetAndStatic::Set remove;
  bool isStatic = true;
  for (const TAGExpandedRulePtr& rule : rules) {
    const Verdict verdict = evaluatePredicatesInRule(*rule, pending);
    if (verdict.passed) populator.rulePassed(rule, add, remove);
    isStatic = isStatic && verdict.isStatic;
  }
  for (const TAGExpandedFunctionCallPtr& call : remove) add.erase(call);
  return TAGSetAndStatic::setWithSet(std::make_shared<const TAGSetAndStatic::Set>(std::move(add)),
                                     isStatic);
}

TAGRuntime::Verdict TAGRuntime::evaluatePredicatesInRule(const TAGExpandedRule& rule,
                                                         PendingMacroExpansions& pending) {
  bool isStatic = true;
  for (const TAGExpandedFunctionCallPtr& predicate : rule.negativePredicates()) {
    const Verdict result = evaluatePredicate(predicate, pending);
    if (result.passed) return {false, result.isStatic};
    isStatic = isStatic && result.isStatic;
  }
  for (const TAGExpandedFunctionCallPtr& predicate : rule.positivePredicates()) {
    const Verdict result = evaluatePredicate(predicate, pending);
    if (!result.passed) return {false, result.isStatic};
    isStatic = isStatic && result.isStatic;
  }
  return {true, isStatic};
}

TAGRuntime::Verdict TAGRuntime::evaluatePredicate(const TAGExpandedFunctionCallPtr& predicate,
                                                  PendingMacroExpansions& pending) {
  const ValueResult result = executeFunction(predicate, predicateMap_, pending);
  const TAGPValue* value = result->value().get();
  // A boolean (what every predicate returns) is read as it is, without converting it.
  const bool truth = value && value->type() == TAGPValue::Boolean
                         ? value->boolean()
                         : TAGTypes::truth(TAGTypes::valueToBoolean(value));
  return {truth, result->isStatic()};
}

TAGExpandedFunctionCallPtr TAGRuntime::firstInContainerOrder(
    std::string_view macroName, const TAGSetAndStatic::Set& calls) const {
  if (const TAGExpandedRule::Calls* named = resource_->macrosByName(macroName)) {
    for (const TAGExpandedFunctionCallPtr& call : *named) {
      if (calls.count(call) != 0) return call;
    }
  }
  // Calls a rule adds without the resource listing them: the first rule's first call.
  for (const TAGExpandedRulePtr& rule : rules_) {
    for (const TAGExpandedFunctionCallPtr& call : rule->addMacros()) {
      if (calls.count(call) != 0) return call;
    }
  }
  return *calls.begin();
}

TAGRuntime::ValueResult TAGRuntime::evaluateMacroReferenceWithCycleDetection(
    const std::string& macroName, PendingMacroExpansions& pending) {
  // A rule set references the same few data-layer and event macros over and over: their
  // value is made once per evaluation, and made again only when what it read has changed.
  if (const ReusableMacroValue* reusable = reusableMacroValue(macroName)) {
    ValueResult value = reusable->value;
    const TAGPValuePtr push = reusable->call->pushAfterEvaluate();
    pushUnevaluatedValueToDataLayer(push, pending);
    return value;
  }
  const uint64_t mergedBefore = dataLayerMergedUpdateCount();
  const uint64_t eventEpochBefore = eventEpoch_;
  if (std::optional<std::shared_ptr<const TAGCachedMacro>> cached =
          macroEvaluationCache_.get(macroName)) {
    pushUnevaluatedValueToDataLayer((*cached)->pushAfterEvaluate(), pending);
    return (*cached)->valueAndStatic();
  }
  auto found = macroLookup_.find(macroName);
  if (found == macroLookup_.end()) {
    TAGLog::error("Invalid macro: " + macroName);
    return failureValue();
  }
  const std::shared_ptr<TAGMacroInfo>& info = found->second;
  const TAGSetAndStatic chosen = calculateMacrosToRunForRules(
      info->rules(), macroName, info->addMacros(), info->removeMacros(), pending);
  TAGExpandedFunctionCallPtr call;
  if (chosen.set()->empty()) {
    call = info->defaultFunctionCall();
  } else {
    if (chosen.set()->size() >= 2) {
      TAGLog::warning("Multiple macros active for macroName " + macroName);
    }
    call = firstInContainerOrder(macroName, *chosen.set());
  }
  if (!call) return failureValue();

  const ValueResult executed = executeFunction(call, macroMap_, pending);
  // The executed result itself unless the choice of call makes a static value dynamic.
  const ValueResult result =
      executed->isFailure() || chosen.isStatic() || !executed->isStatic()
          ? executed
          : std::make_shared<const TAGPValueAndStatic>(executed->value(), false);
  const TAGPValuePtr push = call->pushAfterEvaluate();
  if (result->isStatic() && !(evaluation_ && evaluation_->aborted)) {
    const size_t cost = macroName.size() + serialisedSize(result->value()) + serialisedSize(push);
    macroEvaluationCache_.set(macroName, std::make_shared<const TAGCachedMacro>(result, push),
                              cost);
  } else {
    keepReusableMacroValue(macroName, *info, {call, result, mergedBefore, eventEpochBefore});
  }
  pushUnevaluatedValueToDataLayer(push, pending);
  return result;
}

uint64_t TAGRuntime::dataLayerMergedUpdateCount() const {
  return dataLayer_ ? dataLayer_->mergedUpdateCount() : 0;
}

const TAGRuntime::ReusableMacroValue* TAGRuntime::reusableMacroValue(
    std::string_view macroName) const {
  if (evaluation_ == nullptr || evaluation_->aborted) return nullptr;
  const auto found = evaluation_->reusableMacroValues.find(macroName);
  if (found == evaluation_->reusableMacroValues.end()) return nullptr;
  const ReusableMacroValue& reusable = found->second;
  if (reusable.eventEpoch != eventEpoch_ ||
      reusable.mergedUpdateCount != dataLayerMergedUpdateCount()) {
    return nullptr;
  }
  return &reusable;
}

void TAGRuntime::keepReusableMacroValue(const std::string& macroName, const TAGMacroInfo& info,
                                        ReusableMacroValue made) {
  // Only a value the next reference would make again the same way: no rule can choose
  // another call, the call's arguments are its own, and its function reads nothing else.
  if (evaluation_ == nullptr || evaluation_->aborted || !info.rules().empty()) return;
  if (made.value->isFailure() || made.value->isStatic()) return;
  const TAGExpandedFunctionCall::PropertiesSnapshot properties = made.call->propertiesSnapshot();
  const auto idProperty = properties->find(TAGExpandedFunctionCall::functionKey());
  if (hasReferences(*properties) || idProperty == properties->end()) return;
  const auto implementation = macroMap_.find(idProperty->second->function_id());
  if (implementation == macroMap_.end() ||
      !implementation->second->dependsOnlyOnDataLayerAndEvent()) {
    return;
  }
  evaluation_->reusableMacroValues.insert_or_assign(macroName, std::move(made));
}

TAGRuntime::ValueResult TAGRuntime::executeFunction(const TAGExpandedFunctionCallPtr& call,
                                                    const FunctionMap& implementationMap,
                                                    PendingMacroExpansions& pending) {
  // One snapshot for the whole call: the write-backs below replace the call's map, not this.
  const TAGExpandedFunctionCall::PropertiesSnapshot properties = call->propertiesSnapshot();
  const auto idProperty = properties->find(TAGExpandedFunctionCall::functionKey());
  if (idProperty == properties->end() || !idProperty->second) {
    TAGLog::error("No function id in properties");
    return failureValue();
  }
  const std::string& id = idProperty->second->function_id();
  auto found = implementationMap.find(id);
  if (found == implementationMap.end()) {
    TAGLog::error(id + " has no backing implementation.");
    return failureValue();
  }
  const TAGFunctionCallImplementationPtr& implementation = found->second;
  // Only results of cacheable implementations are ever stored.
  const bool implementationCacheable = implementation->isCacheable();
  if (implementationCacheable) {
    if (std::optional<ValueResult> cached = functionCallCache_.get(call.get())) return *cached;
  }

  Evaluation* evaluation = evaluation_;
  if (evaluation != nullptr) {
    if (evaluation->aborted) return failureValue();
    if (++evaluation->executions > maxFunctionExecutions_) {
      evaluation->aborted = true;
      TAGLog::error("Evaluation ran more than " + std::to_string(maxFunctionExecutions_) +
                    " function calls; the rest of it fails");
      return failureValue();
    }
  }
  if (!enterNesting()) return failureValue();
  NestingScope scope(evaluation);

  // Properties without references are their own arguments; only a call that has some builds
  // a map of its own.
  const bool expands = hasReferences(*properties);
  TAGFunctionCallImplementation::Arguments built;
  bool allStatic = true;
  if (expands) {
    for (const auto& [key, value] : *properties) {
      if (!value) continue;
      if (!value->contains_references()) {
        built.emplace(key, value);
        continue;
      }
      const ValueResult expanded = expandMacrosForValue(*value, value, pending);
      if (expanded->isFailure()) return failureValue();
      if (expanded->isStatic()) {
        if (expanded->value() != value)
          call->updateCacheablePropertyWithValue(expanded->value(), key);
      } else {
        allStatic = false;
      }
      built.emplace(key, expanded->value());
    }
  }
  const TAGFunctionCallImplementation::Arguments& arguments = expands ? built : *properties;
  if (!implementation->hasRequiredKeys(arguments)) {
    TAGFunctionCallImplementation::KeySet keys;
    for (const auto& entry : arguments) keys.insert(entry.first);
    TAGLog::error("Incorrect keys for function " + id + " required " +
                  describeKeys(implementation->requiredKeys()) + " had " + describeKeys(keys));
    return failureValue();
  }
  const bool cacheable = allStatic && implementationCacheable;
  kw::Result<TAGPValuePtr> evaluated = implementation->evaluate(arguments);
  if (!evaluated.ok()) {
    TAGLog::error("Function " + id + " threw an exception: " + describeFailure(evaluated.error()));
    return failureValue();
  }
  TAGPValuePtr value = std::move(evaluated).value();
  if (!value) value = TAGTypes::defaultValue();
  ValueResult result = std::make_shared<const TAGPValueAndStatic>(std::move(value), cacheable);
  if (cacheable && !(evaluation && evaluation->aborted)) {
    functionCallCache_.set(call.get(), result, serialisedSize(result->value()));
  }
  return result;
}

TAGRuntime::ValueResult TAGRuntime::expandMacrosForValue(const TAGPValue& value,
                                                         const TAGPValuePtr& owner,
                                                         PendingMacroExpansions& pending) {
  if (!value.contains_references()) {
    return std::make_shared<const TAGPValueAndStatic>(
        owner ? owner : std::make_shared<const TAGPValue>(value), true);
  }
  if (!enterNesting()) return failureValue();
  NestingScope scope(evaluation_);
  switch (value.type()) {
    case TAGPValue::List:
      return expandListValue(value, pending);
    case TAGPValue::Map:
      return expandMapValue(value, pending);
    case TAGPValue::MacroReference:
      return expandMacroReferenceValue(value, pending);
    case TAGPValue::Template:
      return expandTemplateValue(value, pending);
    default:
      TAGLog::error("Unknown type: " + std::to_string(static_cast<long>(value.type())));
      return failureValue();
  }
}

TAGRuntime::ValueResult TAGRuntime::expandListValue(const TAGPValue& value,
                                                    PendingMacroExpansions& pending) {
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  for (const TAGPValue& item : value.list_item()) {
    if (!item.contains_references()) {
      *built.add_list_item() = item;
      continue;
    }
    const ValueResult expanded = expandMacrosForValue(item, nullptr, pending);
    if (expanded->isFailure()) return failureValue();
    *built.add_list_item() = *expanded->value();
  }
  return std::make_shared<const TAGPValueAndStatic>(
      std::make_shared<const TAGPValue>(std::move(built)), false);
}

TAGRuntime::ValueResult TAGRuntime::expandTemplateValue(const TAGPValue& value,
                                                        PendingMacroExpansions& pending) {
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  for (const TAGPValue& token : value.template_token()) {
    if (!token.contains_references()) {
      *built.add_template_token() = token;
      continue;
    }
    const ValueResult expanded = expandMacrosForValue(token, nullptr, pending);
    if (expanded->isFailure()) return failureValue();
    *built.add_template_token() = *expanded->value();
  }
  return std::make_shared<const TAGPValueAndStatic>(
      std::make_shared<const TAGPValue>(std::move(built)), false);
}

TAGRuntime::ValueResult TAGRuntime::expandMapValue(const TAGPValue& value,
                                                   PendingMacroExpansions& pending) {
  if (value.map_key_size() != value.map_value_size()) {
    TAGLog::error("Invalid serving value" + TAGPValueDescription(&value));
    return failureValue();
  }
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  for (int i = 0; i < value.map_key_size(); ++i) {
    for (const TAGPValue* part : {&value.map_key(i), &value.map_value(i)}) {
      TAGPValue* target = part == &value.map_key(i) ? built.add_map_key() : built.add_map_value();
      if (!part->contains_references()) {
        *target = *part;
        continue;
      }
      const ValueResult expanded = expandMacrosForValue(*part, nullptr, pending);
      if (expanded->isFailure()) return failureValue();
      *target = *expanded->value();
    }
  }
  return std::make_shared<const TAGPValueAndStatic>(
      std::make_shared<const TAGPValue>(std::move(built)), false);
}

TAGRuntime::ValueResult TAGRuntime::expandMacroReferenceValue(const TAGPValue& value,
                                                              PendingMacroExpansions& pending) {
  const std::string& name = value.macro_reference();
  if (std::find(pending.begin(), pending.end(), name) != pending.end()) {
    // Named in order, as a set of them would be.
    std::set<std::string_view> names(pending.begin(), pending.end());
    TAGLog::error("Macro cycle detected.  Current macro reference: " + name +
                  ".  Previous macro reference: " + describeKeys(names) + ".");
    return failureValue();
  }
  pending.push_back(name);
  ValueResult result = evaluateMacroReferenceWithCycleDetection(name, pending);
  if (value.escaping_size() > 0) {
    result = std::make_shared<const TAGPValueAndStatic>(
        TAGValueEscapeUtil::applyEscapings(value.escaping(), *result));
  }
  pending.pop_back();
  return result;
}

void TAGRuntime::pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value,
                                                 PendingMacroExpansions& pending) {
  if (!value) return;
  const ValueResult expanded = expandMacrosForValue(*value, value, pending);
  if (expanded->isFailure()) return;
  const TAGObject object = TAGTypes::valueToObject(expanded->value().get());
  if (!object) return;
  if (const kw::Dictionary* map = object->asDictionary()) {
    pushToDataLayer(*map);
  } else if (const kw::Array* list = object->asArray()) {
    for (const kw::Value& element : *list) {
      if (const kw::Dictionary* map = element.asDictionary()) {
        pushToDataLayer(*map);
      } else {
        TAGLog::warning("pushAfterEvaluate: value not a Map or List");
      }
    }
  }
}
