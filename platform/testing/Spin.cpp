#include "platform/testing/Spin.h"

#include "platform/runloop/RunLoop.h"

namespace kw::testing {

bool spinMainUntil(const std::function<bool()>& done, Clock::Duration timeout) {
  return RunLoop::main().spinUntil(done, timeout);
}

bool spinMainUntil(const std::function<bool()>& done, Clock::TimePoint deadline) {
  return RunLoop::main().spinUntil(done, deadline);
}

void drainMain() {
  RunLoop::main().pump();
}

}  // namespace kw::testing
