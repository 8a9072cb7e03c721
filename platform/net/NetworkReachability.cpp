#include "platform/net/NetworkReachability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"

namespace kw {

// The state behind a reference; evaluations in flight keep it alive after a release.
struct NetworkReachability {
  struct State {
    std::string host;
    std::mutex mutex;
    // Held while a callback runs, so that once unscheduling returns no callback is running
    // (recursive: a callback may unschedule its own reference).
    std::recursive_mutex callbackMutex;
    NetworkReachabilityCallback callback = nullptr;
    void* info = nullptr;
    std::shared_ptr<RunLoop> loop;
    NetworkReachability* owner = nullptr;  // cleared on release
    uint64_t generation = 0;  // bumped on every (un)schedule, so stale reports are dropped
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<NetworkReachability::State>> scheduled;
  std::optional<ReachabilityFlags> injected;
};

Registry& registry() {
  static Registry* instance = new Registry();  // lives for the process
  return *instance;
}

std::optional<ReachabilityFlags> injectedFlags() {
  std::lock_guard lock(registry().mutex);
  return registry().injected;
}

// Works out the flags on a pool thread and reports them on the reference's loop, unless it
// was unscheduled or rescheduled in the meantime.
void evaluate(const std::shared_ptr<NetworkReachability::State>& state) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(state->mutex);
    if (!state->loop) return;
    generation = state->generation;
  }
  DispatchQueue::global()->async([state, generation] {
    const std::optional<ReachabilityFlags> injected = injectedFlags();
    const ReachabilityFlags flags =
        injected ? *injected : networkReachabilityFlagsForHost(state->host.c_str());
    std::shared_ptr<RunLoop> loop;
    {
      std::lock_guard lock(state->mutex);
      if (state->generation != generation || !state->loop) return;
      loop = state->loop;
    }
    loop->perform([state, generation, flags] {
      std::lock_guard running(state->callbackMutex);
      NetworkReachabilityCallback callback = nullptr;
      void* info = nullptr;
      NetworkReachabilityRef target = nullptr;
      {
        std::lock_guard lock(state->mutex);
        if (state->generation != generation || !state->loop) return;
        callback = state->callback;
        info = state->info;
        target = state->owner;
      }
      if (callback) callback(target, flags, info);
    });
  });
}

}  // namespace

ReachabilityFlags networkReachabilityFlagsForHost(const char* hostName) {
  if (!hostName || !*hostName) return 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName, "443", &hints, &found) != 0 || !found) return 0;
  ReachabilityFlags flags = 0;
  for (addrinfo* entry = found; entry && flags == 0; entry = entry->ai_next) {
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Connecting a datagram socket only picks a route; nothing goes on the wire.
    if (connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) flags = kReachabilityFlagsReachable;
    close(fd);
  }
  freeaddrinfo(found);
  return flags;
}

NetworkReachabilityRef networkReachabilityCreateWithName(const char* hostName) {
  if (!hostName || !*hostName) return nullptr;
  auto* target = new NetworkReachability();
  target->state->host = hostName;
  target->state->owner = target;
  return target;
}

bool networkReachabilitySetCallback(NetworkReachabilityRef target,
                                    NetworkReachabilityCallback callback,
                                    const NetworkReachabilityContext* context) {
  if (!target) return false;
  std::lock_guard lock(target->state->mutex);
  target->state->callback = callback;
  target->state->info = context ? context->info : nullptr;
  return true;
}

bool networkReachabilityScheduleWithRunLoop(NetworkReachabilityRef target, RunLoop& loop) {
  if (!target) return false;
  {
    std::lock_guard lock(target->state->mutex);
    if (target->state->loop) return false;
    target->state->loop = loop.shared();
    ++target->state->generation;
  }
  {
    std::lock_guard lock(registry().mutex);
    std::erase_if(registry().scheduled, [](const auto& weak) { return weak.expired(); });
    registry().scheduled.push_back(target->state);
  }
  evaluate(target->state);
  return true;
}

bool networkReachabilityUnscheduleFromRunLoop(NetworkReachabilityRef target, RunLoop& loop) {
  if (!target) return false;
  std::lock_guard running(target->state->callbackMutex);
  std::lock_guard lock(target->state->mutex);
  if (!target->state->loop || target->state->loop.get() != &loop) return false;
  target->state->loop.reset();
  ++target->state->generation;
  return true;
}

void networkReachabilityRelease(NetworkReachabilityRef target) {
  if (!target) return;
  {
    std::lock_guard running(target->state->callbackMutex);
    std::lock_guard lock(target->state->mutex);
    target->state->loop.reset();
    target->state->callback = nullptr;
    target->state->owner = nullptr;
    ++target->state->generation;
  }
  delete target;
}

void reachabilityNoteNetworkChange() {
  std::vector<std::shared_ptr<NetworkReachability::State>> states;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& weak : registry().scheduled) {
      if (auto state = weak.lock()) states.push_back(std::move(state));
    }
  }
  for (const auto& state : states) evaluate(state);
}

namespace {
[[maybe_unused]] const bool gInjectedReset = registerTestReset([] {
  std::lock_guard lock(registry().mutex);
  registry().injected.reset();
});
}  // namespace

void setReachabilityFlagsForTesting(std::optional<ReachabilityFlags> flags) {
  {
    std::lock_guard lock(registry().mutex);
    registry().injected = flags;
  }
  reachabilityNoteNetworkChange();
}

}  // namespace kw
