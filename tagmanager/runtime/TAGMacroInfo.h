// TAGMacroInfo: what the rule runtime knows of one macro name: the rules that add or remove
// calls of that name (in container order), the calls each rule adds or removes, and the
// default call used when no passing rule selects one. TAGCachedMacro: a static macro result
// with the push value of the call that produced it.
//
// Built once by the runtime and read under its lock afterwards; not thread-safe on its own.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tagmanager/resource/TAGExpandedRule.h"
#include "tagmanager/runtime/TAGObjectAndStatic.h"

class TAGMacroInfo {
 public:
  // Rule (by address) → the calls of this name it adds or removes.
  using CallsByRule = std::map<TAGExpandedRulePtr, TAGSetAndStatic::Set>;

  // Each rule once, in the order first added.
  const std::vector<TAGExpandedRulePtr>& rules() const { return rules_; }
  void addRule(const TAGExpandedRulePtr& rule);

  const CallsByRule& addMacros() const { return addMacros_; }
  const CallsByRule& removeMacros() const { return removeMacros_; }
  void addAddMacro(const TAGExpandedFunctionCallPtr& call, const TAGExpandedRulePtr& rule) {
    addMacros_[rule].insert(call);
  }
  void addRemoveMacro(const TAGExpandedFunctionCallPtr& call, const TAGExpandedRulePtr& rule) {
    removeMacros_[rule].insert(call);
  }

  // May be null.
  const TAGExpandedFunctionCallPtr& defaultFunctionCall() const { return defaultFunctionCall_; }
  void setDefaultFunctionCall(TAGExpandedFunctionCallPtr call) {
    defaultFunctionCall_ = std::move(call);
  }

 private:
  std::vector<TAGExpandedRulePtr> rules_;
  std::set<TAGExpandedRulePtr> ruleSet_;
  CallsByRule addMacros_;
  CallsByRule removeMacros_;
  TAGExpandedFunctionCallPtr defaultFunctionCall_;
};

class TAGCachedMacro {
 public:
  TAGCachedMacro(std::shared_ptr<const TAGPValueAndStatic> valueAndStatic,
                 TAGPValuePtr pushAfterEvaluate)
      : valueAndStatic_(std::move(valueAndStatic)),
        pushAfterEvaluate_(std::move(pushAfterEvaluate)) {}

  const std::shared_ptr<const TAGPValueAndStatic>& valueAndStatic() const {
    return valueAndStatic_;
  }
  // May be null.
  const TAGPValuePtr& pushAfterEvaluate() const { return pushAfterEvaluate_; }

 private:
  const std::shared_ptr<const TAGPValueAndStatic> valueAndStatic_;
  const TAGPValuePtr pushAfterEvaluate_;
};

// Decides, for a rule that passed, what it adds to and removes from the set being chosen.
class TAGAddRemoveSetPopulator {
 public:
  virtual ~TAGAddRemoveSetPopulator() = default;
  virtual void rulePassed(const TAGExpandedRulePtr& rule, TAGSetAndStatic::Set& add,
                          TAGSetAndStatic::Set& remove) = 0;
};

// Tags: a passing rule adds its addTags and removes its removeTags.
class TAGAddRemoveTagsPopulator final : public TAGAddRemoveSetPopulator {
 public:
  void rulePassed(const TAGExpandedRulePtr& rule, TAGSetAndStatic::Set& add,
                  TAGSetAndStatic::Set& remove) override;
};

// Macro calls of one name: a passing rule adds and removes its entries of the two maps.
class TAGAddRemoveMacrosPopulator final : public TAGAddRemoveSetPopulator {
 public:
  TAGAddRemoveMacrosPopulator(const TAGMacroInfo::CallsByRule& addMacros,
                              const TAGMacroInfo::CallsByRule& removeMacros)
      : addMacros_(addMacros), removeMacros_(removeMacros) {}
  void rulePassed(const TAGExpandedRulePtr& rule, TAGSetAndStatic::Set& add,
                  TAGSetAndStatic::Set& remove) override;

 private:
  const TAGMacroInfo::CallsByRule& addMacros_;
  const TAGMacroInfo::CallsByRule& removeMacros_;
};
