#include "platform/testing/Spin.h"

#include "platform/runloop/RunLoop.h"

namespace kw::testing {

bool spinMainUntil(const std::function<bool()>& done, Clock::Duration timeout) {
  return RunLoop::main().spinUntil(done, timeout);
}

void drainMain() {
  RunLoop::main().pump();
}

}  // namespace kw::testing
