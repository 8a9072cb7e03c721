#include "analytics/GAIThread.h"

#include <memory>

#include "platform/runloop/Thread.h"

kw::Thread& GAIAnalyticsThread() {
  // A thread without a body runs its run loop for ever.
  static const auto* analyticsThread =
      new std::shared_ptr<kw::Thread>(kw::Thread::start("GAIThread"));
  return **analyticsThread;
}
