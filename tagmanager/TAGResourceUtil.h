// TAGResourceUtil: expands a parsed container resource (TAGPResource), a graph of values,
// properties and function calls that refer to each other by index, into the expanded model
// (TAGExpandedResource with its rules and function calls), checking it as it goes. Any bad
// index (negative ones included), a reference cycle, an uneven map, an unsupported value
// type, nesting deeper than kMaxValueDepth or an expansion that would build more than its
// node budget makes the whole resource invalid: the detailed message is logged as an error
// and the kw::Exception "InvalidResourceException" ("Resource is invalid") is thrown, and
// nothing partial is returned.
//
// Each value of the table is expanded once; a value that several lists hold is copied into
// each of them, and those copies count against the node budget, which grows with the size of
// the input (kBaseNodeBudget plus kNodeBudgetPerInputNode per value and index of the input, at
// most kMaxNodeBudget).
//
// Stateless; runs on the caller's thread. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tagmanager/TAGExpandedResource.h"
#include "tagmanager/TAGTypes.h"

class TAGResourceUtil {
 public:
  TAGResourceUtil() = delete;

  // Deepest nesting of values (the reader of container messages goes no deeper either).
  static constexpr size_t kMaxValueDepth = 100;
  static constexpr uint64_t kBaseNodeBudget = 1 << 16;
  static constexpr uint64_t kNodeBudgetPerInputNode = 8;
  static constexpr uint64_t kMaxNodeBudget = 1 << 20;

  // The expanded value table: one slot per value of the resource, null until expanded.
  struct ExpandedValues {
    std::vector<TAGPValuePtr> values;
    std::vector<uint64_t> nodeCounts;  // values in each expanded slot's tree
    std::vector<uint32_t> depths;      // nesting levels of each expanded slot's tree
    uint64_t nodesBuilt = 0;
    uint64_t nodeBudget = 0;
  };
  using PendingExpansions = std::set<uint64_t>;

  // The expanded resource, or throws the invalid-resource exception.
  static TAGExpandedResourcePtr expandResource(const TAGPResource& resource);

  // The expanded value at `index`, filling `expandedValues` as it goes.
  static TAGPValuePtr expandIthValue(uint64_t index, const TAGPResource& resource,
                                     ExpandedValues& expandedValues,
                                     PendingExpansions& pendingExpansions);
  static TAGExpandedFunctionCallPtr expandFunctionCall(const TAGPFunctionCall& functionCall,
                                                       const TAGPResource& resource,
                                                       const ExpandedValues& expandedValues);
  static TAGExpandedRulePtr expandRule(const TAGPRule& rule,
                                       const std::vector<TAGExpandedFunctionCallPtr>& tags,
                                       const std::vector<TAGExpandedFunctionCallPtr>& macros,
                                       const std::vector<TAGExpandedFunctionCallPtr>& predicates);

  // A new value with the same type and escapings; containsReferences set only when the
  // source has it true.
  static TAGPValue valueBuilderBasedOnValue(const TAGPValue& value);
  // The serving-value extension of `value`, or throws ("Expected a ServingValue and didn't
  // get one").
  static const TAGPServingValue& servingValue(const TAGPValue& value);

  // An index of the resource widened with its sign: negative indexes are out of bounds.
  static uint64_t widenIndex(int32_t index) {
    return static_cast<uint64_t>(static_cast<int64_t>(index));
  }
  // Throws "Index out of bounds detected: <index> in <listName>" unless index < count.
  static void checkBounds(uint64_t index, size_t count, std::string_view listName);

  // Logs `message` as an error and throws the invalid-resource exception.
  [[noreturn]] static void logAndThrow(const std::string& message);
};
