#include "platform/testing/Spin.h"

#include "platform/runloop/RunLoop.h"

namespace kw::testing {

bool spinMainUntil(const std::function<bool()>& done, Clock::Duration timeout) {
  return RunLoop::main().spinUntil(done, timeout);
}

bool spinMainUntil(const std::function<bool()>& done, Clock::TimePoint deadline) {
  return RunLoop::main().spinUntil(done, deadline);
}

bool spinMainUntilOnHostTime(const std::function<bool()>& done,
                             std::chrono::steady_clock::duration limit) {
  const auto guard = std::chrono::steady_clock::now() + limit;
  RunLoop::main().spinUntil([&] { return done() || std::chrono::steady_clock::now() > guard; },
                            Clock::later(Clock::current().now(), std::chrono::hours(24 * 365)));
  return done();
}

void drainMain() {
  RunLoop::main().pump();
}

bool drainMainUntilEmpty(std::chrono::steady_clock::duration limit) {
  const auto guard = std::chrono::steady_clock::now() + limit;
  while (RunLoop::main().pump() != 0) {
    if (std::chrono::steady_clock::now() > guard) return false;
  }
  return true;
}

}  // namespace kw::testing
