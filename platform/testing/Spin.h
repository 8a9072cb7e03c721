// Driving the main run loop from tests instead of sleeping: run it until a condition holds
// or a deadline on the installed clock passes. Call from the main thread (the test's own).
#pragma once

#include <chrono>
#include <functional>

#include "platform/runloop/Clock.h"

namespace kw::testing {

// Runs the main run loop until `done()` holds or `timeout` has passed on the installed
// clock; returns what the last look at done() saw, without looking again (a condition that
// takes what it looks at, such as a reply off a queue or a page's answer, may hold only once).
// Use as ASSERT_TRUE(spinMainUntil([&] { return ...; })).
bool spinMainUntil(const std::function<bool()>& done,
                   Clock::Duration timeout = std::chrono::seconds(10));

// The same with a deadline on the installed clock. Under a ManualClock the deadline is
// reached only as the test advances the clock.
bool spinMainUntil(const std::function<bool()>& done, Clock::TimePoint deadline);

// Runs the main run loop until `done()` holds or `limit` of host time has passed, whatever
// clock is installed (a ManualClock too); returns what the last look at done() saw. For web
// pages and servers that answer on their own schedule: the limit only ends a hung test, it is
// no timing.
bool spinMainUntilOnHostTime(const std::function<bool()>& done,
                             std::chrono::steady_clock::duration limit = std::chrono::seconds(90));

// Handles everything already due on the main run loop, without waiting.
void drainMain();

// Handles what is due on the main run loop again and again until a pass finds nothing to do
// and no block of the other dispatch queues is left unfinished (work that queues more work runs
// too, and a block that waits for the main queue is served), without waiting for timers not yet
// due or answers still on their way. False when the queues were still busy after `limit` of host
// time: something keeps queueing work, or a block runs on.
bool drainMainUntilEmpty(std::chrono::steady_clock::duration limit = std::chrono::seconds(5));

}  // namespace kw::testing
