/*
 * Turns a resource's index-linked tables into the expanded model in two passes. First expand()
 * builds every non-plain value into the ExpandedValues table through expandIthValue, which
 * recurses through serving-value indexes with one PendingExpansions path shared across the walk.
 * Only then are function calls built, and they read values back from that table. Tags and
 * predicates become vectors that rules index into, while macros are also added to the resource
 * directly. Each new node and copied byte is charged to the budgets as it is built, and every
 * failed check goes through logAndThrow.
 */
#include "tagmanager/resource/TAGResourceUtil.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "tagmanager/support/TAGLog.h"

namespace {

// Sorts a copy of the pending path, so indexes are listed in ascending order: a path 5, 2, 9
// prints as "(2, 5, 9)".
std::string describePending(const TAGResourceUtil::PendingExpansions& pending) {
  // In order, as a set of them would be.
  std::vector<uint64_t> indexes = pending.path;
  std::sort(indexes.begin(), indexes.end());
  std::string text = "(";
  bool first = true;
  for (uint64_t index : indexes) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(index);
  }
  return text + ")";
}

// Counts `nodes` new values of `bytes` serialised bytes against the budgets.
void spend(TAGResourceUtil::ExpandedValues& expanded, uint64_t nodes, uint64_t bytes = 0) {
  // Nodes are checked before bytes, and the counters keep the amount that went over. Example: with
  // nodeBudget 10 and nodesBuilt 9, spending 2 gives 11 and throws.
  expanded.nodesBuilt += nodes;
  if (expanded.nodesBuilt > expanded.nodeBudget) {
    TAGResourceUtil::logAndThrow("Resource expands to more than " +
                                 std::to_string(expanded.nodeBudget) + " values");
  }
  expanded.bytesBuilt += bytes;
  if (expanded.bytesBuilt > expanded.byteBudget) {
    TAGResourceUtil::logAndThrow("Resource expands to more than " +
                                 std::to_string(expanded.byteBudget) + " bytes");
  }
}

// What the children copied into one new value add up to.
struct TreeTotals {
  uint64_t nodes = 1;  // the value itself
  uint64_t bytes = 0;
  // Starts at 1 for a value with no children; each child raises it to the child's depth plus one.
  uint32_t depth = 1;
};

// Expands the indexes of one list of a serving value, in order; returns the values and adds
// their counts to `totals`.
std::vector<TAGPValuePtr> expandIndexes(const google::protobuf::RepeatedField<int32_t>& indexes,
                                        const TAGPResource& resource,
                                        TAGResourceUtil::ExpandedValues& expanded,
                                        TAGResourceUtil::PendingExpansions& pending,
                                        TreeTotals& totals) {
  std::vector<TAGPValuePtr> values;
  values.reserve(static_cast<size_t>(indexes.size()));
  // Each index is expanded, or fetched from the table, before its counts are read. A child built
  // for the first time here is therefore already in expanded.built when the lookup below runs.
  for (int32_t index : indexes) {
    const uint64_t widened = TAGResourceUtil::widenIndex(index);
    values.push_back(TAGResourceUtil::expandIthValue(widened, resource, expanded, pending));
    const auto built = expanded.built.find(widened);
    // Plain values never enter the table, so a missing entry means one node with the value's own
    // serialised size and depth 1. Example: a list holding two references to a built value with
    // nodeCount 3 and depth 2 spends 3 nodes twice and ends with totals of 7 nodes and depth 3.
    const bool plain = built == expanded.built.end();
    const uint64_t childNodes = plain ? 1 : built->second.nodeCount;
    const uint64_t childBytes = plain ? values.back()->ByteSizeLong() : built->second.byteCount;
    const uint32_t childDepth = plain ? 1 : built->second.depth;
    // A copy of the child's tree is built into the new value.
    spend(expanded, childNodes, childBytes);
    totals.nodes += childNodes;
    totals.bytes += childBytes;
    totals.depth = std::max(totals.depth, childDepth + 1);
  }
  return values;
}

// Counts every value of the table once, plus each index in its serving lists (items, keys, values
// and tokens); a macro name reference is not counted. Example: 3 values, one of them a list naming
// 4 items, gives 7, for a node budget of 2^16 + 56.
uint64_t inputNodes(const TAGPResource& resource) {
  uint64_t nodes = static_cast<uint64_t>(resource.value_size());
  for (const TAGPValue& value : resource.value()) {
    if (!value.HasExtension(TAGPServingValue::ext)) continue;
    const TAGPServingValue& serving = value.GetExtension(TAGPServingValue::ext);
    nodes += static_cast<uint64_t>(serving.list_item_size() + serving.map_key_size() +
                                   serving.map_value_size() + serving.template_token_size());
  }
  return nodes;
}

}  // namespace

// The detailed message goes only to the log. The exception always carries the same name and
// reason, and prepareResource matches it by that name.
void TAGResourceUtil::logAndThrow(const std::string& message) {
  TAGLog::error(message);
  kw::raise("InvalidResourceException", "Resource is invalid");
}

// Negative indexes arrive through widenIndex as values of 2^63 or more, so they fail here like any
// other index that is too large.
void TAGResourceUtil::checkBounds(uint64_t index, size_t count, std::string_view listName) {
  if (index >= count) {
    logAndThrow("Index out of bounds detected: " + std::to_string(index) + " in " +
                std::string(listName));
  }
}

// Copies only the type, the escapings and the references flag. The payload, the serving value and
// the other extensions are left for the caller to fill.
TAGPValue TAGResourceUtil::valueBuilderBasedOnValue(const TAGPValue& value) {
  TAGPValue built;
  built.set_type(value.type());
  built.mutable_escaping()->CopyFrom(value.escaping());
  if (value.contains_references()) built.set_contains_references(true);
  return built;
}

const TAGPServingValue& TAGResourceUtil::servingValue(const TAGPValue& value) {
  if (!value.HasExtension(TAGPServingValue::ext)) {
    logAndThrow("Expected a ServingValue and didn't get one");
  }
  return value.GetExtension(TAGPServingValue::ext);
}

namespace {

// A plain value of the resource as the expansion holds it: shared with the resource when the
// expansion has its owner and the value carries nothing to drop, else a copy without the
// serving value and the runtime's mark.
TAGPValuePtr plainValue(const TAGPValue& value, const TAGResourceUtil::ExpandedValues& expanded) {
  // Clean values share ownership with the resource through the aliasing constructor: the pointer
  // points into the message and keeps the whole message alive. Without an owner, or with a serving
  // value or a mark to strip, the value is copied instead.
  const bool clean = !value.HasExtension(TAGPServingValue::ext) &&
                     !value.HasExtension(TAGPRuntimeMark::is_default_value);
  if (clean && expanded.owner) return TAGPValuePtr(expanded.owner, &value);
  auto plain = std::make_shared<TAGPValue>(value);
  plain->ClearExtension(TAGPServingValue::ext);
  // Only the runtime marks its default value; a resource cannot.
  plain->ClearExtension(TAGPRuntimeMark::is_default_value);
  return plain;
}

// Marks `index` as being expanded on the current path for as long as it lives.
class PendingScope {
 public:
  // Grows the marks when the index lies beyond them, so contains() stays false for indexes never
  // seen. Pushes and pops on the path pair up, so nested scopes unwind in reverse order, including
  // when a throw leaves the expansion.
  PendingScope(TAGResourceUtil::PendingExpansions& pending, uint64_t index)
      : pending_(pending), index_(index) {
    if (pending_.marked.size() <= index_) pending_.marked.resize(index_ + 1, false);
    pending_.marked[index_] = true;
    pending_.path.push_back(index_);
  }
  ~PendingScope() {
    pending_.marked[index_] = false;
    pending_.path.pop_back();
  }
  // Not copyable, because a copy would clear the mark and pop the path a second time.
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;

 private:
  TAGResourceUtil::PendingExpansions& pending_;
  const uint64_t index_;
};

}  // namespace

TAGPValuePtr TAGResourceUtil::expandIthValue(uint64_t index, const TAGPResource& resource,
                                             ExpandedValues& expanded, PendingExpansions& pending) {
  // Checked before the bounds. contains() is false for any index past the marks, so an
  // out-of-range index still reaches checkBounds.
  if (pending.contains(index)) {
    logAndThrow("Value cycle detected.  Current value reference: " + std::to_string(index) +
                ".  Previous value references: " + describePending(pending) + ".");
  }
  checkBounds(index, static_cast<size_t>(resource.value_size()), "value");
  // Plain values are not kept in the table: each reference shares (or copies) one anew.
  if (isPlain(resource.value(static_cast<int>(index)))) {
    return plainValue(resource.value(static_cast<int>(index)), expanded);
  }
  // A built value is shared from the table, so a value referenced many times is expanded only
  // once; each copy of it is charged by its parent in expandIndexes.
  if (const auto found = expanded.built.find(index); found != expanded.built.end()) {
    return found->second.value;
  }
  // Counts the values already pending on this path before this one joins it, so the path never
  // holds more than kMaxValueDepth entries.
  if (pending.path.size() >= kMaxValueDepth) {
    logAndThrow("Values nested deeper than " + std::to_string(kMaxValueDepth) +
                " at value reference: " + std::to_string(index));
  }
  const TAGPValue& value = resource.value(static_cast<int>(index));
  // Pushed before any child is expanded, so a child that refers back to this index, directly or
  // through others, is caught by the cycle check.
  const PendingScope onPath(pending, index);
  TAGPValuePtr result;
  TreeTotals totals;
  switch (value.type()) {
    case TAGPValue::List: {
      TAGPValue built = valueBuilderBasedOnValue(value);
      const TAGPServingValue& serving = servingValue(value);
      // Each item is copied into the new list, so a shared child appears as a full copy in every
      // parent; these copies are what the budgets charge.
      for (const TAGPValuePtr& item :
           expandIndexes(serving.list_item(), resource, expanded, pending, totals)) {
        *built.add_list_item() = *item;
      }
      result = std::make_shared<const TAGPValue>(std::move(built));
      break;
    }
    case TAGPValue::Map: {
      TAGPValue built = valueBuilderBasedOnValue(value);
      const TAGPServingValue& serving = servingValue(value);
      // Checked before either side is expanded, so an uneven map spends nothing. Keys and then
      // values are expanded into the same totals.
      if (serving.map_key_size() != serving.map_value_size()) {
        logAndThrow("Uneven map keys (" + std::to_string(serving.map_key_size()) +
                    ") and map values (" + std::to_string(serving.map_value_size()) + ")");
      }
      for (const TAGPValuePtr& key :
           expandIndexes(serving.map_key(), resource, expanded, pending, totals)) {
        *built.add_map_key() = *key;
      }
      for (const TAGPValuePtr& item :
           expandIndexes(serving.map_value(), resource, expanded, pending, totals)) {
        *built.add_map_value() = *item;
      }
      result = std::make_shared<const TAGPValue>(std::move(built));
      break;
    }
    case TAGPValue::MacroReference: {
      TAGPValue built = valueBuilderBasedOnValue(value);
      const TAGPServingValue& serving = servingValue(value);
      if (!serving.has_macro_name_reference()) logAndThrow("Missing macro name reference");
      // The name is expanded like any other value, but only its printed text is kept; a name that
      // cannot be converted leaves the empty text. The name's tree is not added to totals.
      const TAGPValuePtr name =
          expandIthValue(widenIndex(serving.macro_name_reference()), resource, expanded, pending);
      built.set_macro_reference(TAGTypes::text(TAGTypes::valueToString(name.get())));
      result = std::make_shared<const TAGPValue>(std::move(built));
      break;
    }
    case TAGPValue::Template: {
      TAGPValue built = valueBuilderBasedOnValue(value);
      const TAGPServingValue& serving = servingValue(value);
      for (const TAGPValuePtr& token :
           expandIndexes(serving.template_token(), resource, expanded, pending, totals)) {
        *built.add_template_token() = *token;
      }
      result = std::make_shared<const TAGPValue>(std::move(built));
      break;
    }
    case TAGPValue::TagReference:
      // Tag references get a warning and are then rejected, like every other type not handled
      // above.
      TAGLog::warning("Tag type of TagReference shouldn't be present");
      [[fallthrough]];
    default:
      logAndThrow("Invalid value: " + TAGPValueDescription(&value));
  }
  // The path check only sees the current path. A child taken from the table may carry a deeper
  // tree that was built on another path, so the depth of the finished tree is checked as well.
  if (totals.depth > kMaxValueDepth) {
    logAndThrow("Values nested deeper than " + std::to_string(kMaxValueDepth) +
                " at value reference: " + std::to_string(index));
  }
  // Charges the value's own entry in the table; copies of it are charged when parents include it.
  spend(expanded, 1);
  expanded.built.emplace(index,
                         ExpandedValues::Built{result, totals.nodes, totals.bytes, totals.depth});
  return result;
}

// Needs the first pass of expand() to have run, because a non-plain value is read with at() from
// the table and must already be built. Each property index, its key and its value are
// bounds-checked in turn, with the value index checked against valueCount.
TAGExpandedFunctionCallPtr TAGResourceUtil::expandFunctionCall(const TAGPFunctionCall& functionCall,
                                                               const TAGPResource& resource,
                                                               const ExpandedValues& expanded) {
  TAGExpandedFunctionCallBuilder builder = TAGExpandedFunctionCall::builder();
  for (int32_t propertyIndex : functionCall.property()) {
    const uint64_t p = widenIndex(propertyIndex);
    checkBounds(p, static_cast<size_t>(resource.property_size()), "properties");
    const TAGPProperty& property = resource.property(static_cast<int>(p));
    const uint64_t k = widenIndex(property.key());
    checkBounds(k, static_cast<size_t>(resource.key_size()), "keys");
    const std::string& key = resource.key(static_cast<int>(k));
    const uint64_t v = widenIndex(property.value());
    checkBounds(v, expanded.valueCount, "values");
    const TAGPValue& stored = resource.value(static_cast<int>(v));
    TAGPValuePtr value =
        isPlain(stored) ? plainValue(stored, expanded) : expanded.built.at(v).value;
    // The push_after_evaluate key is held apart from the ordinary properties.
    if (key == "push_after_evaluate") {
      builder.setPushAfterEvaluate(std::move(value));
    } else {
      builder.addPropertyWithValue(std::move(value), key);
    }
  }
  return builder.build();
}

TAGExpandedRulePtr TAGResourceUtil::expandRule(
    const TAGPRule& rule, const std::vector<TAGExpandedFunctionCallPtr>& tags,
    const std::vector<TAGExpandedFunctionCallPtr>& macros,
    const std::vector<TAGExpandedFunctionCallPtr>& predicates) {
  TAGExpandedRuleBuilder builder = TAGExpandedRule::builder();
  // Checks each index of one rule list against the call vector it names and hands the call to
  // `add`. Positive and negative predicates both index the predicates vector.
  auto walk = [](const google::protobuf::RepeatedField<int32_t>& indexes,
                 const std::vector<TAGExpandedFunctionCallPtr>& from, std::string_view listName,
                 auto add) {
    for (int32_t index : indexes) {
      const uint64_t i = widenIndex(index);
      checkBounds(i, from.size(), listName);
      add(from[i]);
    }
  };
  walk(rule.positive_predicate(), predicates, "predicates",
       [&](const TAGExpandedFunctionCallPtr& call) { builder.addPositivePredicate(call); });
  walk(rule.negative_predicate(), predicates, "predicates",
       [&](const TAGExpandedFunctionCallPtr& call) { builder.addNegativePredicate(call); });
  walk(rule.add_tag(), tags, "tags",
       [&](const TAGExpandedFunctionCallPtr& call) { builder.addAddTag(call); });
  walk(rule.remove_tag(), tags, "tags",
       [&](const TAGExpandedFunctionCallPtr& call) { builder.addRemoveTag(call); });
  walk(rule.add_macro(), macros, "macros",
       [&](const TAGExpandedFunctionCallPtr& call) { builder.addAddMacro(call); });
  walk(rule.remove_macro(), macros, "macros",
       [&](const TAGExpandedFunctionCallPtr& call) { builder.addRemoveMacro(call); });
  return builder.build();
}

TAGExpandedResourcePtr TAGResourceUtil::expandResource(
    std::shared_ptr<const TAGPResource> resource) {
  // The reference is taken before the pointer moves into the owner argument. The owner keeps the
  // message alive, so the reference stays valid.
  const TAGPResource& message = *resource;
  return expand(message, std::move(resource));
}

TAGExpandedResourcePtr TAGResourceUtil::expandResource(const TAGPResource& resource) {
  return expand(resource, nullptr);
}

TAGExpandedResourcePtr TAGResourceUtil::expand(const TAGPResource& resource,
                                               std::shared_ptr<const void> owner) {
  ExpandedValues expanded;
  const size_t count = static_cast<size_t>(resource.value_size());
  expanded.valueCount = count;
  // Example: 10 input nodes and 1000 input bytes give a node budget of 65536 + 80 and a byte
  // budget of 4194304 + 8000, each capped at its maximum.
  expanded.nodeBudget =
      std::min(kMaxNodeBudget, kBaseNodeBudget + kNodeBudgetPerInputNode * inputNodes(resource));
  expanded.byteBudget =
      std::min(kMaxByteBudget, kBaseByteBudget + kByteBudgetPerInputByte * resource.ByteSizeLong());
  expanded.owner = std::move(owner);
  PendingExpansions pending;
  // Sized to the value count up front, so marking a valid index never resizes.
  pending.marked.assign(count, false);
  // Expands every value in index order, even ones nothing references, so each is validated and
  // every built value is in the table before function calls read it. Values already reached as
  // children come from the table.
  for (size_t i = 0; i < count; ++i) {
    if (isPlain(resource.value(static_cast<int>(i)))) {
      // Nothing to check: counted as expanded once, as every value is.
      spend(expanded, 1);
    } else {
      (void)expandIthValue(i, resource, expanded, pending);
    }
  }

  auto expandCalls = [&](const google::protobuf::RepeatedPtrField<TAGPFunctionCall>& calls) {
    std::vector<TAGExpandedFunctionCallPtr> expandedCalls;
    expandedCalls.reserve(static_cast<size_t>(calls.size()));
    for (const TAGPFunctionCall& call : calls) {
      expandedCalls.push_back(expandFunctionCall(call, resource, expanded));
    }
    return expandedCalls;
  };
  TAGExpandedResourceBuilder builder = TAGExpandedResource::builder();
  // Tags and predicates reach the resource only through rules. Macros are added in resource order
  // and also kept in a vector for rules to index.
  const std::vector<TAGExpandedFunctionCallPtr> tags = expandCalls(resource.tag());
  const std::vector<TAGExpandedFunctionCallPtr> predicates = expandCalls(resource.predicate());
  std::vector<TAGExpandedFunctionCallPtr> macros;
  for (const TAGPFunctionCall& call : resource.macro()) {
    macros.push_back(expandFunctionCall(call, resource, expanded));
    builder.addMacro(macros.back());
  }
  for (const TAGPRule& rule : resource.rule()) {
    builder.addRule(expandRule(rule, tags, macros, predicates));
  }
  builder.setVersion(resource.version());
  builder.setResourceFormatVersion(resource.resource_format_version());
  return builder.build();
}

TAGPreparedResource TAGResourceUtil::prepareResource(std::shared_ptr<const TAGPResource> resource,
                                                     const std::string& name) {
  TAGPreparedResource prepared;
  // A null resource gives an empty result with no log line.
  if (!resource) return prepared;
  prepared.resource = resource;
  try {
    // prepared.resource holds its own copy of the pointer, so moving the pointer here still leaves
    // the message held.
    prepared.expanded = expandResource(std::move(resource));
  } catch (const kw::Exception& e) {
    // Only the invalid-resource exception is caught, and then resource stays set while expanded
    // stays null; any other exception propagates.
    if (e.name() != "InvalidResourceException") throw;
    TAGLog::error(kw::format("Not loading resource: %@ because it is invalid: %@", name,
                             e.name() + ": " + e.reason()));
  }
  return prepared;
}

std::string TAGResourceUtil::resourceName(const std::string& containerId, size_t bytes,
                                          const std::string& fingerprint) {
  // Example: containerId "abc", 512 bytes and an empty fingerprint give "abc (512 bytes)".
  std::string name = containerId + " (" + std::to_string(bytes) + " bytes";
  if (!fingerprint.empty()) name += ", fingerprint " + fingerprint;
  return name + ")";
}
