/*
 * Builds rules from six call lists collected in container order and prints them for logs. The
 * lists are moved into the rule, which never changes them.
 */
#include "tagmanager/resource/TAGExpandedRule.h"

#include <utility>

TAGExpandedRuleBuilder TAGExpandedRule::builder() {
  return {};
}

TAGExpandedRule::TAGExpandedRule(Calls positivePredicates, Calls negativePredicates, Calls addTags,
                                 Calls removeTags, Calls addMacros, Calls removeMacros)
    : positivePredicates_(std::move(positivePredicates)),
      negativePredicates_(std::move(negativePredicates)),
      addTags_(std::move(addTags)),
      removeTags_(std::move(removeTags)),
      addMacros_(std::move(addMacros)),
      removeMacros_(std::move(removeMacros)) {}

std::string TAGExpandedRule::description() const {
  // The six lists always print in this fixed order, each through TAGCallsDescription.
  return "Positive predicates: " + TAGCallsDescription(positivePredicates_) +
         "  Negative predicates: " + TAGCallsDescription(negativePredicates_) +
         "  Add tags: " + TAGCallsDescription(addTags_) +
         "  Remove tags: " + TAGCallsDescription(removeTags_) +
         "  Add macros: " + TAGCallsDescription(addMacros_) +
         "  Remove macros: " + TAGCallsDescription(removeMacros_);
}

TAGExpandedRulePtr TAGExpandedRuleBuilder::build() {
  // Moves the lists out of the builder rather than copying them.
  return std::make_shared<const TAGExpandedRule>(
      std::move(positivePredicates_), std::move(negativePredicates_), std::move(addTags_),
      std::move(removeTags_), std::move(addMacros_), std::move(removeMacros_));
}

std::string TAGCallsDescription(const TAGExpandedRule::Calls& calls) {
  std::string text = "[";
  for (size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) text += ", ";
    // A null call prints as "(null)" instead of being skipped, so positions stay visible; an empty
    // list gives "[]".
    text += calls[i] ? calls[i]->description() : "(null)";
  }
  return text + "]";
}
