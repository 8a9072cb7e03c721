// TAGExpandedRule: one rule of an expanded container: the predicates that must all be true
// (positive) or all false (negative), and what a passing rule adds to or removes from the
// tags to fire and the macro calls selected for their names. Each list keeps container order.
//
// Rules are shared objects compared by address (the runtime uses them as map keys); copy()
// gives the same object. Immutable after build(), so any thread may read one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tagmanager/resource/TAGExpandedFunctionCall.h"

class TAGExpandedRuleBuilder;

class TAGExpandedRule : public std::enable_shared_from_this<TAGExpandedRule> {
 public:
  using Calls = std::vector<TAGExpandedFunctionCallPtr>;

  static TAGExpandedRuleBuilder builder();

  // Holds the six lists as given.
  TAGExpandedRule(Calls positivePredicates, Calls negativePredicates, Calls addTags,
                  Calls removeTags, Calls addMacros, Calls removeMacros);
  TAGExpandedRule(const TAGExpandedRule&) = delete;
  TAGExpandedRule& operator=(const TAGExpandedRule&) = delete;

  // The very same rule.
  std::shared_ptr<const TAGExpandedRule> copy() const { return shared_from_this(); }

  const Calls& positivePredicates() const { return positivePredicates_; }
  const Calls& negativePredicates() const { return negativePredicates_; }
  const Calls& addTags() const { return addTags_; }
  const Calls& removeTags() const { return removeTags_; }
  const Calls& addMacros() const { return addMacros_; }
  const Calls& removeMacros() const { return removeMacros_; }

  // "Positive predicates: [...]  Negative predicates: [...]  Add tags: [...]  Remove tags:
  // [...]  Add macros: [...]  Remove macros: [...]".
  std::string description() const;

 private:
  const Calls positivePredicates_;
  const Calls negativePredicates_;
  const Calls addTags_;
  const Calls removeTags_;
  const Calls addMacros_;
  const Calls removeMacros_;
};

using TAGExpandedRulePtr = std::shared_ptr<const TAGExpandedRule>;

// Six lists, empty at first; each add appends.
class TAGExpandedRuleBuilder {
 public:
  void addPositivePredicate(TAGExpandedFunctionCallPtr call) {
    positivePredicates_.push_back(std::move(call));
  }
  void addNegativePredicate(TAGExpandedFunctionCallPtr call) {
    negativePredicates_.push_back(std::move(call));
  }
  void addAddTag(TAGExpandedFunctionCallPtr call) { addTags_.push_back(std::move(call)); }
  void addRemoveTag(TAGExpandedFunctionCallPtr call) { removeTags_.push_back(std::move(call)); }
  void addAddMacro(TAGExpandedFunctionCallPtr call) { addMacros_.push_back(std::move(call)); }
  void addRemoveMacro(TAGExpandedFunctionCallPtr call) { removeMacros_.push_back(std::move(call)); }

  TAGExpandedRulePtr build();

 private:
  TAGExpandedRule::Calls positivePredicates_;
  TAGExpandedRule::Calls negativePredicates_;
  TAGExpandedRule::Calls addTags_;
  TAGExpandedRule::Calls removeTags_;
  TAGExpandedRule::Calls addMacros_;
  TAGExpandedRule::Calls removeMacros_;
};

// "[call description, ...]" of a list of calls.
std::string TAGCallsDescription(const TAGExpandedRule::Calls& calls);
