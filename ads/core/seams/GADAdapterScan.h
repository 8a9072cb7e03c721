// The names of the ad network adapter classes present in the process, as the mediation
// library's scan finds them. The scan reaches the core with the rest of what mediation
// registers (GADMediationClasses::install hands it here), and is kept apart from the adapter
// interface so that the request's parameters and the application's early activities can ask
// for the names without knowing adapters or requests. With no scan registered no adapter is
// known.
//
// Thread-safe. The scan is called outside the lock that keeps it.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

// The names of the adapter classes, or nullopt when there is none (or no scan).
using GADAdapterScan = std::function<std::optional<std::set<std::string>>()>;

// What the registered scan answers; nullopt without one.
std::optional<std::set<std::string>> GADAvailableAdapterNames();
// Registers the scan; an empty one leaves no adapter known.
void GADSetAdapterScan(GADAdapterScan scan);
