// TAGRuntime: the evaluation engine of one applied container. It owns one instance of every
// function implementation (tags, predicates and macros, each kind in a registry of its own by
// function id), decides for each data-layer event which rules pass and which tags fire,
// answers macros by name with their references expanded and cycles caught, pushes a macro's
// push-after-evaluate value into the data layer, and caches static results (function calls by
// call object, macros by name; each cache bounded by kCacheCostLimit bytes of serialised
// values, least recently used first out). Within one top-level evaluation it also reuses the
// value of a macro that reads only the data layer or the event ("_v", "_e"), until the data
// layer merges an update or the event changes.
//
// Failure: no internal failure and no exception of an implementation leaves the runtime.
// Every failure is logged through TAGLog and yields failureValue(), a result that says it is
// the failure (isFailure()), as does every copy of it, so a failing reference under an
// escaping that leaves it as it is still fails the call around it. A failure an
// implementation returns fails that call only: the other tags of the event still run.
//
// Bounds: one top-level evaluation (evaluateTags or evaluateMacroReference, with every
// evaluation nested in it on the same thread) runs at most kMaxFunctionExecutions function
// calls (maxFunctionExecutions(), by default kMaxFunctionExecutions), nests calls and values
// at most kMaxNesting deep (a value a function returns, such as one read from the data layer,
// counts its own levels too) and builds values (results of calls, copies into lists, maps and
// templates, escaped texts) of at most maxBytesBuilt() serialised bytes, by default
// kMaxBytesBuilt; past any limit it logs one error and the rest of it fails, and nothing it
// produced after that is cached.
//
// Threads and locks: evaluations are serialised by the runtime's recursive lock. The lock
// order of the whole tag manager is the data layer's push lock before the runtime's lock (a
// pushed event is evaluated by a listener, under the push lock), then the locks the
// functions take briefly (the data layer's model lock to read, a container's handler table).
// So nothing pushes while holding the runtime's lock: every evaluation holds a
// TAGDataLayer::PushHold, and what it pushes (push-after-evaluate values, data-layer write
// tags, application handlers called by "_func") is pushed in order once the lock is let go;
// inside a listener such pushes only queue, as any nested push. setSupplementals takes no
// lock.
//
// Its code: TAGRuntime.cpp builds it (the built-in functions, the registries, the macro
// look-up table), TAGRuntimeEvaluation.cpp evaluates events and macros by name, and
// TAGRuntimeExpansion.cpp runs function calls and expands the values they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/CostLimitedCache.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/datalayer/TAGDataLayer.h"
#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/runtime/TAGCustomEvaluator.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"
#include "tagmanager/runtime/TAGMacroInfo.h"
#include "tagmanager/runtime/TAGObjectAndStatic.h"

class TAGRuntime : public std::enable_shared_from_this<TAGRuntime> {
 public:
  using ValueResult = std::shared_ptr<const TAGPValueAndStatic>;
  using FunctionMap = std::map<std::string, TAGFunctionCallImplementationPtr, std::less<>>;
  using MacroLookup = std::map<std::string, std::shared_ptr<TAGMacroInfo>, std::less<>>;
  // Macro names being expanded on the current evaluation path, innermost last. Each name
  // lives in the reference value being expanded further up the same path.
  using PendingMacroExpansions = std::vector<std::string_view>;

  static constexpr size_t kCacheCostLimit = 1048576;
  // The default bound of function calls per top-level evaluation.
  static constexpr uint64_t kMaxFunctionExecutions = 10000;
  // The default bound of bytes of the values one top-level evaluation builds.
  static constexpr uint64_t kMaxBytesBuilt = uint64_t{1} << 26;
  static constexpr size_t kMaxNesting = 256;

  // A runtime over `resource` with every built-in function registered (the "_func" tag bound
  // to `functionCallTagEvaluator`, the "_func" macro to `functionCallMacroEvaluator`), or
  // null after an error line when `resource` is null. The evaluators may be null.
  static std::shared_ptr<TAGRuntime> runtimeWithResource(
      TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
      std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
      std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator);

  // The failure result: the default value, static, isFailure().
  static const ValueResult& failureValue();

  // Fires the tags of every passing rule for the event `eventName` (in container order).
  void evaluateTags(const std::string& eventName);
  // The value of the macro `macroName`, or failureValue().
  ValueResult evaluateMacroReference(const std::string& macroName);
  // Hands every supplemental whose name begins "gaExperiment:" to TAGExperimentMacroHelper.
  void setSupplementals(const std::vector<TAGPSupplemental>& supplementals);
  void setSupplementals(const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals) {
    setSupplementals(std::vector<TAGPSupplemental>(supplementals.begin(), supplementals.end()));
  }

  // Register an implementation under its function id in the tag, predicate or macro
  // registry. Throws the kw::Exception "IllegalArgumentException" for an empty id or an id
  // the registry already holds.
  void addTrackingTag(TAGFunctionCallImplementationPtr implementation);
  void addPredicate(TAGFunctionCallImplementationPtr implementation);
  void addMacro(TAGFunctionCallImplementationPtr implementation);
  static void addFunctionImplToDict(FunctionMap& map,
                                    const TAGFunctionCallImplementationPtr& implementation);

  // The info of `name` in `macroLookup`, made empty and stored on first use.
  static std::shared_ptr<TAGMacroInfo> addOrGetMacroInfoForKey(std::string_view name,
                                                               MacroLookup& macroLookup);
  // The call's "instance_name" property as text.
  static std::string functionNameFromFunctionCall(const TAGExpandedFunctionCall& call);

  const TAGExpandedResourcePtr& resource() const { return resource_; }
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }
  // The event being evaluated: set only while evaluateTags runs.
  std::optional<std::string> currentEventName() const;
  // The bound of function calls of one top-level evaluation.
  uint64_t maxFunctionExecutions() const;
  void setMaxFunctionExecutions(uint64_t maxFunctionExecutions);
  // The bound of bytes of the values one top-level evaluation builds.
  uint64_t maxBytesBuilt() const;
  void setMaxBytesBuilt(uint64_t maxBytesBuilt);
  // Copies of the registries and the look-up table.
  FunctionMap trackingTagMap() const;
  FunctionMap predicateMap() const;
  FunctionMap macroMap() const;
  MacroLookup macroLookup() const;

  struct Passkey {
   private:
    Passkey() = default;
    friend class TAGRuntime;
  };
  TAGRuntime(Passkey, TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer);
  TAGRuntime(const TAGRuntime&) = delete;
  TAGRuntime& operator=(const TAGRuntime&) = delete;

 private:
  // A macro's value kept for the rest of one evaluation, good while the data layer has merged
  // no update and the event is the same as when it was made.
  struct ReusableMacroValue {
    TAGExpandedFunctionCallPtr call;
    ValueResult value;
    uint64_t mergedUpdateCount;
    uint64_t eventEpoch;
  };
  // The state of one top-level evaluation.
  struct Evaluation {
    uint64_t executions = 0;
    size_t nesting = 0;
    uint64_t bytesBuilt = 0;
    bool aborted = false;
    std::map<std::string, ReusableMacroValue, std::less<>> reusableMacroValues;
  };
  class NestingScope;

  void registerBuiltInFunctions(const std::shared_ptr<TAGCustomEvaluator>& macroEvaluator,
                                const std::shared_ptr<TAGCustomEvaluator>& tagEvaluator);
  // The instance of the table's row `info` this runtime registers, or null for a class that
  // is not built in.
  TAGFunctionCallImplementationPtr makeBuiltInFunction(
      const TAGFunctionInfo& info, const std::shared_ptr<TAGCustomEvaluator>& macroEvaluator,
      const std::shared_ptr<TAGCustomEvaluator>& tagEvaluator);
  void buildMacroLookup();

  // What a guard says of the exception it caught: "<name>: <reason>" for a named one.
  static std::string describeException(const std::exception_ptr& exception);
  // The serialised size of `value` (0 for none): what a cached result costs.
  static size_t serialisedSize(const TAGPValuePtr& value);
  // Whether a call's properties must be expanded before they are its arguments.
  static bool hasReferences(const TAGExpandedFunctionCall::PropertiesMap& properties);

  // Runs `body` as one evaluation under the lock, holding back the pushes of this thread until
  // the lock is let go.
  template <typename Body>
  auto evaluate(Body body) -> decltype(body());
  // Pushes `update` (held back during an evaluation); a failure is logged.
  void pushToDataLayer(const kw::Dictionary& update);
  bool enterNesting() KW_REQUIRES(lock_);
  // False once `value`, made at the running evaluation's nesting, would nest past kMaxNesting
  // with its own levels (the rest of the evaluation then fails, after one error line).
  bool fitsNesting(const TAGPValue& value) KW_REQUIRES(lock_);
  // Ends the running evaluation for nesting too deep, with one error line.
  void failNesting(Evaluation& evaluation) KW_REQUIRES(lock_);
  // Counts `bytes` of values the running evaluation builds; false once it is past
  // maxBytesBuilt_ (the rest of it then fails, after one error line).
  bool spendBytes(size_t bytes) KW_REQUIRES(lock_);

  TAGSetAndStatic calculateTagsToRunForRules(const std::vector<TAGExpandedRulePtr>& rules)
      KW_REQUIRES(lock_);
  TAGSetAndStatic calculateMacrosToRunForRules(const std::vector<TAGExpandedRulePtr>& rules,
                                               std::string_view macroName,
                                               const TAGMacroInfo::CallsByRule& addMacros,
                                               const TAGMacroInfo::CallsByRule& removeMacros,
                                               PendingMacroExpansions& pending) KW_REQUIRES(lock_);
  TAGSetAndStatic calculateGenericToRunForRules(const std::vector<TAGExpandedRulePtr>& rules,
                                                PendingMacroExpansions& pending,
                                                TAGAddRemoveSetPopulator& populator)
      KW_REQUIRES(lock_);
  // Whether a predicate held or a rule passed, and whether that can change: a plain pair, as
  // it is made once per predicate of every event.
  struct Verdict {
    bool passed;
    bool isStatic;
  };
  Verdict evaluatePredicatesInRule(const TAGExpandedRule& rule, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  Verdict evaluatePredicate(const TAGExpandedFunctionCallPtr& predicate,
                            PendingMacroExpansions& pending) KW_REQUIRES(lock_);
  ValueResult evaluateMacroReferenceWithCycleDetection(const std::string& macroName,
                                                       PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  // The value of `macroName` this evaluation made and may still use, or null.
  const ReusableMacroValue* reusableMacroValue(std::string_view macroName) const KW_REQUIRES(lock_);
  // Keeps `made` for the rest of the evaluation when its call is the only one `info` can
  // choose and the call's value depends only on the data layer and the event.
  void keepReusableMacroValue(const std::string& macroName, const TAGMacroInfo& info,
                              ReusableMacroValue made) KW_REQUIRES(lock_);
  uint64_t dataLayerMergedUpdateCount() const;
  ValueResult executeFunction(const TAGExpandedFunctionCallPtr& call,
                              const FunctionMap& implementationMap, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  // `owner` is `value` as a shared value when the caller has one (it is returned as it is
  // when there is nothing to expand), else null.
  ValueResult expandMacrosForValue(const TAGPValue& value, const TAGPValuePtr& owner,
                                   PendingMacroExpansions& pending) KW_REQUIRES(lock_);
  // `part` of a list, map or template with its references expanded (kept alive by `holder`),
  // counted as the copy the caller makes of it; null when it fails.
  const TAGPValue* expandPart(const TAGPValue& part, ValueResult& holder,
                              PendingMacroExpansions& pending) KW_REQUIRES(lock_);
  ValueResult expandListValue(const TAGPValue& value, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  ValueResult expandMapValue(const TAGPValue& value, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  ValueResult expandTemplateValue(const TAGPValue& value, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  ValueResult expandMacroReferenceValue(const TAGPValue& value, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  void pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value, PendingMacroExpansions& pending)
      KW_REQUIRES(lock_);
  TAGExpandedFunctionCallPtr firstInContainerOrder(std::string_view macroName,
                                                   const TAGSetAndStatic::Set& calls) const;

  const TAGExpandedResourcePtr resource_;
  const std::shared_ptr<TAGDataLayer> dataLayer_;
  std::vector<TAGExpandedRulePtr> rules_;  // each rule once, in container order

  mutable kw::RecursiveMutex lock_;
  FunctionMap trackingTagMap_ KW_GUARDED_BY(lock_);
  FunctionMap predicateMap_ KW_GUARDED_BY(lock_);
  FunctionMap macroMap_ KW_GUARDED_BY(lock_);
  MacroLookup macroLookup_ KW_GUARDED_BY(lock_);
  // The running top-level evaluation.
  Evaluation* evaluation_ KW_GUARDED_BY(lock_) = nullptr;
  // Raised whenever the event being evaluated changes.
  uint64_t eventEpoch_ KW_GUARDED_BY(lock_) = 0;
  uint64_t maxFunctionExecutions_ KW_GUARDED_BY(lock_) = kMaxFunctionExecutions;
  uint64_t maxBytesBuilt_ KW_GUARDED_BY(lock_) = kMaxBytesBuilt;

  kw::CostLimitedCache<const TAGExpandedFunctionCall*, ValueResult> functionCallCache_
      KW_GUARDED_BY(lock_){kCacheCostLimit};
  kw::CostLimitedCache<std::string, std::shared_ptr<const TAGCachedMacro>> macroEvaluationCache_
      KW_GUARDED_BY(lock_){kCacheCostLimit};

  mutable kw::Mutex currentEventNameLock_ KW_ACQUIRED_AFTER(lock_);
  std::optional<std::string> currentEventName_ KW_GUARDED_BY(currentEventNameLock_);
};
