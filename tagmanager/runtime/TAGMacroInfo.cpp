/*
 * Records which rules touch a macro name, and fills the add and remove sets of a passing rule: for
 * tags from the rule's own lists, for macros from the per-name maps.
 */
#include "tagmanager/runtime/TAGMacroInfo.h"

void TAGMacroInfo::addRule(const TAGExpandedRulePtr& rule) {
  // The set rejects a rule already seen, so a rule that adds several calls of one name is listed
  // once.
  if (ruleSet_.insert(rule).second) rules_.push_back(rule);
}

void TAGAddRemoveTagsPopulator::rulePassed(const TAGExpandedRulePtr& rule,
                                           TAGSetAndStatic::Set& add,
                                           TAGSetAndStatic::Set& remove) {
  add.insert(rule->addTags().begin(), rule->addTags().end());
  remove.insert(rule->removeTags().begin(), rule->removeTags().end());
}

void TAGAddRemoveMacrosPopulator::rulePassed(const TAGExpandedRulePtr& rule,
                                             TAGSetAndStatic::Set& add,
                                             TAGSetAndStatic::Set& remove) {
  // A rule with no entry for this name adds or removes nothing; calls merge by address.
  if (auto found = addMacros_.find(rule); found != addMacros_.end()) {
    add.insert(found->second.begin(), found->second.end());
  }
  if (auto found = removeMacros_.find(rule); found != removeMacros_.end()) {
    remove.insert(found->second.begin(), found->second.end());
  }
}
