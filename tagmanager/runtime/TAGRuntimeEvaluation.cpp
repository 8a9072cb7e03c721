// The runtime's evaluations: one event's rules and tags, and a macro by name with the
// caches and the per-evaluation reuse of its value.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/foundation/Mutex.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/support/TAGLog.h"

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

bool TAGRuntime::enterNesting() {
  Evaluation* evaluation = evaluation_;
  if (evaluation == nullptr) return true;
  if (evaluation->aborted) return false;
  if (evaluation->nesting >= kMaxNesting) {
    failNesting(*evaluation);
    return false;
  }
  return true;
}

namespace {

// True when `value` nests more than `limit` levels: a level per list, map and template (or any
// value holding others). Each call goes a level further down, so the recursion stops a level
// past `limit`.
bool nestsDeeperThan(const TAGPValue& value, size_t limit) {
  const bool holdsValues = value.list_item_size() > 0 || value.map_key_size() > 0 ||
                           value.map_value_size() > 0 || value.template_token_size() > 0;
  const bool container = value.type() == TAGPValue::List || value.type() == TAGPValue::Map ||
                         value.type() == TAGPValue::Template;
  if (!holdsValues && !container) return false;
  if (limit == 0) return true;
  auto anyDeeper = [&](const auto& values) {
    return std::any_of(values.begin(), values.end(),
                       [&](const TAGPValue& inner) { return nestsDeeperThan(inner, limit - 1); });
  };
  return anyDeeper(value.list_item()) || anyDeeper(value.map_key()) ||
         anyDeeper(value.map_value()) || anyDeeper(value.template_token());
}

}  // namespace

bool TAGRuntime::fitsNesting(const TAGPValue& value) {
  Evaluation* evaluation = evaluation_;
  if (evaluation == nullptr) return true;
  if (evaluation->aborted) return false;
  if (evaluation->nesting <= kMaxNesting &&
      !nestsDeeperThan(value, kMaxNesting - evaluation->nesting)) {
    return true;
  }
  failNesting(*evaluation);
  return false;
}

void TAGRuntime::failNesting(Evaluation& evaluation) {
  evaluation.aborted = true;
  TAGLog::error("Evaluation nested deeper than " + std::to_string(kMaxNesting) +
                " levels; the rest of it fails");
}

bool TAGRuntime::spendBytes(size_t bytes) {
  Evaluation* evaluation = evaluation_;
  if (evaluation == nullptr) return true;
  if (evaluation->aborted) return false;
  evaluation->bytesBuilt += bytes;
  if (evaluation->bytesBuilt > maxBytesBuilt_) {
    evaluation->aborted = true;
    TAGLog::error("Evaluation built more than " + std::to_string(maxBytesBuilt_) +
                  " bytes; the rest of it fails");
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
