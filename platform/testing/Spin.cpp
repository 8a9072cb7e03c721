#include "platform/testing/Spin.h"

#include <thread>

#include "platform/dispatch/Dispatch.h"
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
  bool held = false;
  RunLoop::main().spinUntil(
      [&] {
        held = done();
        return held || std::chrono::steady_clock::now() > guard;
      },
      Clock::later(Clock::current().now(), std::chrono::hours(24 * 365)));
  return held;
}

void drainMain() {
  RunLoop::main().pump();
}

bool drainMainUntilEmpty(std::chrono::steady_clock::duration limit) {
  const auto guard = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the pass: a block that posts to the main queue and then finishes has
    // posted by the time it no longer counts, so the pass sees what it left.
    const bool workersIdle = dispatchBlocksUnderWay() == 0;
    const size_t handled = RunLoop::main().pump();
    if (handled == 0 && workersIdle) return true;
    if (std::chrono::steady_clock::now() > guard) return false;
    // A block still running on another thread may be waiting for the main queue, which the
    // next pass serves.
    if (handled == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace kw::testing
