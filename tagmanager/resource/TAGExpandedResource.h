// TAGExpandedResource: the in-memory form of a container that the rule runtime evaluates:
// its rules (tags and predicates are reached only through them), every macro call grouped by
// its name, the container version and the resource format version.
//
// Immutable after build(); any thread may read one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tagmanager/resource/TAGExpandedRule.h"

class TAGExpandedResourceBuilder;

class TAGExpandedResource {
 public:
  using Rules = std::vector<TAGExpandedRulePtr>;
  // Macro name → its calls, in the order they were added.
  using Macros = std::map<std::string, TAGExpandedRule::Calls, std::less<>>;

  static TAGExpandedResourceBuilder builder();

  TAGExpandedResource(Rules rules, Macros macros, std::string version,
                      int32_t resourceFormatVersion);

  const Rules& rules() const { return rules_; }
  const Macros& macros() const { return macros_; }
  const std::string& version() const { return version_; }
  int32_t resourceFormatVersion() const { return resourceFormatVersion_; }

  // The calls named `name`, or null when there are none.
  const TAGExpandedRule::Calls* macrosByName(std::string_view name) const;
  const Macros& allMacros() const { return macros_; }

  // "Rules: [...]  Macros: {...}  Version: v Format: n".
  std::string description() const;

 private:
  const Rules rules_;
  const Macros macros_;
  const std::string version_;
  const int32_t resourceFormatVersion_;
};

using TAGExpandedResourcePtr = std::shared_ptr<const TAGExpandedResource>;

// Rules, macros, version "" and format version 0 at first.
class TAGExpandedResourceBuilder {
 public:
  void addRule(TAGExpandedRulePtr rule) { rules_.push_back(std::move(rule)); }
  // Appends `call` to the calls named by its "instance_name" property as text.
  void addMacro(TAGExpandedFunctionCallPtr call);
  void setVersion(std::string version) { version_ = std::move(version); }
  void setResourceFormatVersion(int32_t version) { resourceFormatVersion_ = version; }
  void setRules(TAGExpandedResource::Rules rules) { rules_ = std::move(rules); }
  void setMacros(TAGExpandedResource::Macros macros) { macros_ = std::move(macros); }

  TAGExpandedResourcePtr build();

 private:
  TAGExpandedResource::Rules rules_;
  TAGExpandedResource::Macros macros_;
  std::string version_;
  int32_t resourceFormatVersion_ = 0;
};
