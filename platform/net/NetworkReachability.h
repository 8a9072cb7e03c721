// Thread-safe: every function may be called from any thread; callbacks run on the run loop a
// reference is scheduled on.
//
// Network reachability of a host name, in the platform's C style: create a reference for a
// name, give it a callback and a context, schedule it on a run loop, unschedule and release it.
// Once scheduled, the reference works out real flags for the host (name resolution, then
// whether the host has a route: a UDP socket connected to its first address, which sends
// nothing) and reports them to the callback on that run loop; it reports again whenever
// reachabilityNoteNetworkChange() announces a change. Tests inject flags with
// setReachabilityFlagsForTesting(), which every scheduled reference then reports.
#pragma once

#include <cstdint>
#include <optional>

namespace kw {

class RunLoop;

// The platform's flag bits.
enum ReachabilityFlag : uint32_t {
  kReachabilityFlagsTransientConnection = 1u << 0,
  kReachabilityFlagsReachable = 1u << 1,
  kReachabilityFlagsConnectionRequired = 1u << 2,
  kReachabilityFlagsConnectionOnTraffic = 1u << 3,
  kReachabilityFlagsInterventionRequired = 1u << 4,
  kReachabilityFlagsConnectionOnDemand = 1u << 5,
  kReachabilityFlagsIsLocalAddress = 1u << 16,
  kReachabilityFlagsIsDirect = 1u << 17,
  kReachabilityFlagsIsWWAN = 1u << 18,
};
using ReachabilityFlags = uint32_t;

struct NetworkReachability;
using NetworkReachabilityRef = NetworkReachability*;
using NetworkReachabilityCallback = void (*)(NetworkReachabilityRef target, ReachabilityFlags flags,
                                             void* info);

struct NetworkReachabilityContext {
  void* info = nullptr;
};

// A new reference for `hostName` (UTF-8), or nullptr for a missing or empty name. The caller
// releases it with networkReachabilityRelease.
NetworkReachabilityRef networkReachabilityCreateWithName(const char* hostName);
// Sets (or with a null callback clears) the callback and its context. False for no reference.
bool networkReachabilitySetCallback(NetworkReachabilityRef target,
                                    NetworkReachabilityCallback callback,
                                    const NetworkReachabilityContext* context);
// Starts reporting on `loop`. False when already scheduled or for no reference.
bool networkReachabilityScheduleWithRunLoop(NetworkReachabilityRef target, RunLoop& loop);
// Stops reporting; no callback runs after it returns unless one was already running.
bool networkReachabilityUnscheduleFromRunLoop(NetworkReachabilityRef target, RunLoop& loop);
// Unschedules and frees the reference.
void networkReachabilityRelease(NetworkReachabilityRef target);

// The flags a host has now, worked out synchronously (may block on name resolution).
ReachabilityFlags networkReachabilityFlagsForHost(const char* hostName);

// Every scheduled reference re-evaluates and reports.
void reachabilityNoteNetworkChange();
// Makes every reference report `flags` instead of real answers (nullopt: real answers again),
// and announces a change.
void setReachabilityFlagsForTesting(std::optional<ReachabilityFlags> flags);

}  // namespace kw
