/*
 * Builds each Delivery around a post function for its target. The run-loop and queue forms capture
 * a shared handle that keeps the target alive.
 */
#include "platform/net/Delivery.h"

#include <utility>

#include "platform/dispatch/Dispatch.h"
#include "platform/runloop/RunLoop.h"

namespace kw {

Delivery Delivery::onRunLoop(RunLoop& loop) {
  return Delivery([loop = loop.shared()](Block block) { loop->perform(std::move(block)); });
}

Delivery Delivery::onQueue(std::shared_ptr<DispatchQueue> queue) {
  return Delivery([queue = std::move(queue)](Block block) { queue->async(std::move(block)); });
}

Delivery Delivery::immediately() {
  // Runs the block on the calling thread before operator() returns.
  return Delivery([](Block block) { block(); });
}

}  // namespace kw
