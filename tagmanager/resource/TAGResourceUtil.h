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
// most kMaxNodeBudget), and by their serialised bytes against the byte budget, which grows
// likewise (kBaseByteBudget plus kByteBudgetPerInputByte per byte of the input, at most
// kMaxByteBudget): a few values can name one long text many times. Given the resource as a shared
// message, the plain values (texts, numbers, booleans, function ids) of the expansion are the
// resource's own, shared with it rather than copied: the expansion then keeps the message alive.
//
// Stateless; runs on the caller's thread (a load runs it off the main thread). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tagmanager/resource/TAGExpandedResource.h"
#include "tagmanager/resource/TAGTypes.h"

// A resource ready to be applied: the message, shared and never copied, and its expansion,
// made where the resource was read (off the main thread) so that applying it only swaps a
// runtime in.
struct TAGPreparedResource {
  std::shared_ptr<const TAGPResource> resource;  // null: there is none
  TAGExpandedResourcePtr expanded;               // null: none, or the resource is invalid
};

class TAGResourceUtil {
 public:
  TAGResourceUtil() = delete;

  // Deepest nesting of values (the reader of container messages goes no deeper either).
  static constexpr size_t kMaxValueDepth = 100;
  static constexpr uint64_t kBaseNodeBudget = 1 << 16;
  static constexpr uint64_t kNodeBudgetPerInputNode = 8;
  static constexpr uint64_t kMaxNodeBudget = 1 << 20;
  static constexpr uint64_t kBaseByteBudget = 1 << 22;
  static constexpr uint64_t kByteBudgetPerInputByte = 8;
  static constexpr uint64_t kMaxByteBudget = 1 << 26;

  // The expanded value table, for the values that are built (lists, maps, templates, macro
  // references) by index; plain values are shared (or copied) at each reference instead.
  struct ExpandedValues {
    struct Built {
      TAGPValuePtr value;
      uint64_t nodeCount = 0;  // values in its tree
      uint64_t byteCount = 0;  // serialised bytes of the values in its tree
      uint32_t depth = 0;      // nesting levels of its tree
    };
    std::unordered_map<uint64_t, Built> built;
    uint64_t valueCount = 0;  // values of the resource
    uint64_t nodesBuilt = 0;
    uint64_t nodeBudget = 0;
    uint64_t bytesBuilt = 0;
    uint64_t byteBudget = 0;
    // The resource as a shared message, whose plain values the expansion shares; null: they
    // are copied.
    std::shared_ptr<const void> owner;
  };
  // The values being expanded on the current path: a mark per value, and the path in order
  // for the cycle message.
  struct PendingExpansions {
    std::vector<bool> marked;
    std::vector<uint64_t> path;
    bool contains(uint64_t index) const { return index < marked.size() && marked[index]; }
  };

  // The expanded resource, or throws the invalid-resource exception. The second form shares
  // the plain values of `resource` (not null) instead of copying them.
  static TAGExpandedResourcePtr expandResource(const TAGPResource& resource);
  static TAGExpandedResourcePtr expandResource(std::shared_ptr<const TAGPResource> resource);
  // expandResource() of `resource` (may be null: nothing to expand). An invalid resource
  // gives no expansion, after the error line "Not loading resource: <name> because it is
  // invalid: <reason>": `name` names the resource (container, size, fingerprint), which is
  // never rendered into a line.
  static TAGPreparedResource prepareResource(std::shared_ptr<const TAGPResource> resource,
                                             const std::string& name);
  // "<containerId> (<bytes> bytes, fingerprint <fingerprint>)", the fingerprint part only when
  // there is one: how log lines name a resource.
  static std::string resourceName(const std::string& containerId, size_t bytes,
                                  const std::string& fingerprint);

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

  // True for the values that stand as they are (texts, numbers, booleans, function ids).
  static bool isPlain(const TAGPValue& value) {
    switch (value.type()) {
      case TAGPValue::String:
      case TAGPValue::FunctionId:
      case TAGPValue::Integer:
      case TAGPValue::Boolean:
        return true;
      default:
        return false;
    }
  }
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

 private:
  // `owner` (may be null) owns `resource`; the expansion then shares its plain values.
  static TAGExpandedResourcePtr expand(const TAGPResource& resource,
                                       std::shared_ptr<const void> owner);
};
