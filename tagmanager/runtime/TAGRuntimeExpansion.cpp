// The runtime's function calls and the expansion of the values they are given: macro
// references, lists, maps and templates, with cycles and bounds caught.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "tagmanager/resource/TAGResourceUtil.h"
#include "tagmanager/resource/TAGValueEscapeUtil.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Runs a function call by looking up its implementation, expanding any properties that hold
// references, checking the required keys and evaluating it. It caches the result when every
// argument came out static and the implementation allows it. Expansion enters at
// expandMacrosForValue, which hands lists, maps, templates and macro references to their
// expanders, and these send each part back through expandPart, so expansion recurses. Each level
// is counted in the running Evaluation by a NestingScope, each part or result built is charged
// with spendBytes, and macro names under expansion are stacked in `pending` so a cycle fails
// instead of looping. describeKeys joins names as "(a, b)" for log lines.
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

// A failure an implementation returned, as its exception would read: "<domain>: <reason>",
// or the reason alone when it names no domain.
std::string describeFailure(const kw::Error& error) {
  const std::string reason = error.localizedDescription();
  return error.domain.empty() ? reason : error.domain + ": " + reason;
}

// Whether `value` is one of `arguments` itself: a result the call passes on is shared, not
// built.
bool isArgument(const TAGPValuePtr& value,
                const TAGFunctionCallImplementation::Arguments& arguments) {
  // Compares pointers, not contents: a result equal to an argument but built anew is still
  // charged.
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const auto& entry) { return entry.second == value; });
}

}  // namespace

// Counts one level of nesting of the running evaluation for as long as it lives.
class TAGRuntime::NestingScope {
 public:
  // A null evaluation counts nothing; the destructor undoes the count on every return path of the
  // function that made the scope.
  explicit NestingScope(Evaluation* evaluation) : evaluation_(evaluation) {
    if (evaluation_) ++evaluation_->nesting;
  }
  ~NestingScope() {
    if (evaluation_) --evaluation_->nesting;
  }
  // A copy would undo the same level twice.
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  Evaluation* evaluation_;
};

TAGRuntime::ValueResult TAGRuntime::executeFunction(const TAGExpandedFunctionCallPtr& call,
                                                    const FunctionMap& implementationMap,
                                                    PendingMacroExpansions& pending) {
  // One snapshot for the whole call: the write-backs below replace the call's map, not this.
  const TAGExpandedFunctionCall::PropertiesSnapshot properties = call->propertiesSnapshot();
  const auto idProperty = properties->find(TAGExpandedFunctionCall::functionKey());
  // A missing key and a null entry both fail the call before anything is counted.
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
  // A cache hit returns before the execution count, the nesting check and argument expansion, so
  // it costs none of the evaluation's bounds.
  if (implementationCacheable) {
    if (std::optional<ValueResult> cached = functionCallCache_.get(call.get())) return *cached;
  }

  Evaluation* evaluation = evaluation_;
  if (evaluation != nullptr) {
    if (evaluation->aborted) return failureValue();
    // The bound is per evaluation: the first call past it marks the whole evaluation aborted, and
    // every later call in it fails at the check above; with a bound of 100, the 101st call fails.
    if (++evaluation->executions > maxFunctionExecutions_) {
      evaluation->aborted = true;
      TAGLog::error("Evaluation ran more than " + std::to_string(maxFunctionExecutions_) +
                    " function calls; the rest of it fails");
      return failureValue();
    }
  }
  if (!enterNesting()) return failureValue();
  // Made only after every check above has passed, so a refused call never changes the nesting
  // count.
  NestingScope scope(evaluation);

  // Properties without references are their own arguments; only a call that has some builds
  // a map of its own.
  const bool expands = hasReferences(*properties);
  TAGFunctionCallImplementation::Arguments built;
  bool allStatic = true;
  if (expands) {
    for (const auto& [key, value] : *properties) {
      // A null property is left out of the built arguments.
      if (!value) continue;
      // Values without references are passed on as the same pointer.
      if (!value->contains_references()) {
        built.emplace(key, value);
        continue;
      }
      const ValueResult expanded = expandMacrosForValue(*value, value, pending);
      // One failing property fails the whole call.
      if (expanded->isFailure()) return failureValue();
      // A static expansion that differs from the stored value is written back into the call, so
      // its later snapshots start from the expanded value; a non-static one makes the result
      // uncacheable.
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
  // A null result becomes the default value, so neither the cache nor the caller sees null.
  if (!value) value = TAGTypes::defaultValue();
  // An argument passed on was counted where it was made.
  if (!isArgument(value, arguments) &&
      (!fitsNesting(*value) || !spendBytes(serialisedSize(value)))) {
    return failureValue();
  }
  ValueResult result = std::make_shared<const TAGPValueAndStatic>(std::move(value), cacheable);
  // Nothing is stored once the evaluation has been aborted, though the result is still returned;
  // the entry is keyed by the call's address and sized by the serialised result.
  if (cacheable && !(evaluation && evaluation->aborted)) {
    functionCallCache_.set(call.get(), result, serialisedSize(result->value()));
  }
  return result;
}

TAGRuntime::ValueResult TAGRuntime::expandMacrosForValue(const TAGPValue& value,
                                                         const TAGPValuePtr& owner,
                                                         PendingMacroExpansions& pending) {
  // A value without references counts no nesting and comes back static, reusing `owner` when given
  // and otherwise copying `value`.
  if (!value.contains_references()) {
    return std::make_shared<const TAGPValueAndStatic>(
        owner ? owner : std::make_shared<const TAGPValue>(value), true);
  }
  if (!enterNesting()) return failureValue();
  NestingScope scope(evaluation_);
  // Lists, maps and templates with references come back non-static even when every part was
  // static, so a call given one is never cached.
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

// `holder` keeps an expanded part alive while the caller copies it, so it must outlive the
// returned pointer; each caller declares one per part.
const TAGPValue* TAGRuntime::expandPart(const TAGPValue& part, ValueResult& holder,
                                        PendingMacroExpansions& pending) {
  const TAGPValue* expanded = &part;
  if (part.contains_references()) {
    holder = expandMacrosForValue(part, nullptr, pending);
    if (holder->isFailure()) return nullptr;
    expanded = holder->value().get();
  }
  // Every part is charged its byte size, expanded or not; nullptr means its expansion failed or
  // the byte bound was spent.
  return spendBytes(expanded->ByteSizeLong()) ? expanded : nullptr;
}

TAGRuntime::ValueResult TAGRuntime::expandListValue(const TAGPValue& value,
                                                    PendingMacroExpansions& pending) {
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  for (const TAGPValue& item : value.list_item()) {
    ValueResult holder;
    const TAGPValue* expanded = expandPart(item, holder, pending);
    // Any failing item fails the whole list; no partial list is returned.
    if (!expanded) return failureValue();
    *built.add_list_item() = *expanded;
  }
  return std::make_shared<const TAGPValueAndStatic>(
      std::make_shared<const TAGPValue>(std::move(built)), false);
}

TAGRuntime::ValueResult TAGRuntime::expandTemplateValue(const TAGPValue& value,
                                                        PendingMacroExpansions& pending) {
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  for (const TAGPValue& token : value.template_token()) {
    ValueResult holder;
    const TAGPValue* expanded = expandPart(token, holder, pending);
    if (!expanded) return failureValue();
    *built.add_template_token() = *expanded;
  }
  return std::make_shared<const TAGPValueAndStatic>(
      std::make_shared<const TAGPValue>(std::move(built)), false);
}

TAGRuntime::ValueResult TAGRuntime::expandMapValue(const TAGPValue& value,
                                                   PendingMacroExpansions& pending) {
  // Keys and values are parallel lists; a count mismatch fails before any part is expanded or
  // charged.
  if (value.map_key_size() != value.map_value_size()) {
    TAGLog::error("Invalid serving value" + TAGPValueDescription(&value));
    return failureValue();
  }
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  // Key i and value i are appended together, so the built map keeps its pairing; a failure in
  // either fails the whole map.
  for (int i = 0; i < value.map_key_size(); ++i) {
    ValueResult keyHolder;
    const TAGPValue* key = expandPart(value.map_key(i), keyHolder, pending);
    if (!key) return failureValue();
    *built.add_map_key() = *key;
    ValueResult valueHolder;
    const TAGPValue* item = expandPart(value.map_value(i), valueHolder, pending);
    if (!item) return failureValue();
    *built.add_map_value() = *item;
  }
  return std::make_shared<const TAGPValueAndStatic>(
      std::make_shared<const TAGPValue>(std::move(built)), false);
}

TAGRuntime::ValueResult TAGRuntime::expandMacroReferenceValue(const TAGPValue& value,
                                                              PendingMacroExpansions& pending) {
  const std::string& name = value.macro_reference();
  // `pending` holds the names under expansion, outermost first: if A refers to B and B back to A,
  // reaching A again finds [A, B], so the call fails and the log names "(A, B)".
  if (std::find(pending.begin(), pending.end(), name) != pending.end()) {
    // Named in order, as a set of them would be.
    std::set<std::string_view> names(pending.begin(), pending.end());
    TAGLog::error("Macro cycle detected.  Current macro reference: " + name +
                  ".  Previous macro reference: " + describeKeys(names) + ".");
    return failureValue();
  }
  pending.push_back(name);
  ValueResult result = evaluateMacroReferenceWithCycleDetection(name, pending);
  // One escaping at a time: each builds a new text, and a long list of them must stop at the
  // bound of bytes built.
  for (int32_t escaping : value.escaping()) {
    // Escapings apply in their listed order, each to the previous result.
    result = std::make_shared<const TAGPValueAndStatic>(
        TAGValueEscapeUtil::applyEscaping(escaping, *result));
    if (!spendBytes(serialisedSize(result->value()))) {
      result = failureValue();
      break;
    }
  }
  // Reached on every path after the push, the byte-bound failure included, so `pending` is
  // unchanged when this returns.
  pending.pop_back();
  return result;
}

void TAGRuntime::pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value,
                                                 PendingMacroExpansions& pending) {
  // A null value, a failed expansion or a value with no object form pushes nothing.
  if (!value) return;
  const ValueResult expanded = expandMacrosForValue(*value, value, pending);
  if (expanded->isFailure()) return;
  const TAGObject object = TAGTypes::valueToObject(expanded->value().get());
  if (!object) return;
  // A map is pushed once; a list pushes each of its maps in order and warns for each other
  // element; any other object kind is dropped without a warning.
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
