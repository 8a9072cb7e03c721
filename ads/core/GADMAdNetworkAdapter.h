// The names of the mediation adapters present in the process, as the request parameters and
// the early activities ask for them. The scan itself is the mediation library's
// (GADMediationClasses); with none registered no adapter is known. Thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>

class GADMAdNetworkAdapter {
 public:
  // The adapter class names, or nullopt when there is none.
  static std::optional<std::set<std::string>> availableAdapterNames();
};
