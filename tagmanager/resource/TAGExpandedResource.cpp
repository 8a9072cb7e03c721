/*
 * Holds an expanded container that is built once from a builder. The builder collects rules in
 * order and groups macro calls by their instance name. The container is read back by macro name or
 * printed as text.
 */
#include "tagmanager/resource/TAGExpandedResource.h"

#include <utility>

TAGExpandedResourceBuilder TAGExpandedResource::builder() {
  return {};
}

TAGExpandedResource::TAGExpandedResource(Rules rules, Macros macros, std::string version,
                                         int32_t resourceFormatVersion)
    : rules_(std::move(rules)),
      macros_(std::move(macros)),
      version_(std::move(version)),
      resourceFormatVersion_(resourceFormatVersion) {}

const TAGExpandedRule::Calls* TAGExpandedResource::macrosByName(std::string_view name) const {
  auto found = macros_.find(name);
  // The pointer points into the resource's own map, so it stays valid only while the resource
  // lives.
  return found == macros_.end() ? nullptr : &found->second;
}

std::string TAGExpandedResource::description() const {
  std::string text = "Rules: [";
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (i > 0) text += ", ";
    text += rules_[i] ? rules_[i]->description() : "(null)";
  }
  text += "]  Macros: {";
  for (const auto& [name, calls] : macros_)
    text += name + " = " + TAGCallsDescription(calls) + "; ";
  text += "}  Version: " + version_ + " Format: " + std::to_string(resourceFormatVersion_);
  return text;
}

void TAGExpandedResourceBuilder::addMacro(TAGExpandedFunctionCallPtr call) {
  const TAGPValuePtr name = call->propertyForKey(TAGExpandedFunctionCall::instanceNameKey());
  // Calls with the same name text share one list, in the order they were added; operator[] creates
  // the list on a name's first call.
  const std::string text = TAGTypes::text(TAGTypes::valueToString(name.get()));
  macros_[text].push_back(std::move(call));
}

TAGExpandedResourcePtr TAGExpandedResourceBuilder::build() {
  // The lists and the version are moved out of the builder.
  return std::make_shared<const TAGExpandedResource>(std::move(rules_), std::move(macros_),
                                                     std::move(version_), resourceFormatVersion_);
}
