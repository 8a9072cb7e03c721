// Thread-safe: a Delivery may be copied and called from any thread.
//
// Delivery: where a network object's callbacks run. URL loading and reachability do their work
// on threads of their own and hand every delegate call to a Delivery, which queues it on the
// run loop or dispatch queue the caller named when it made the object. Calls handed to one
// Delivery run in the order they were handed over. A Delivery keeps its run loop or queue
// alive; calls queued on a loop that is never run again simply never run.
#pragma once

#include <functional>
#include <memory>

namespace kw {

class RunLoop;
class DispatchQueue;

class Delivery {
 public:
  using Block = std::function<void()>;

  // Blocks run on `loop`'s thread at its next pass.
  static Delivery onRunLoop(RunLoop& loop);
  // Blocks run on `queue`.
  static Delivery onQueue(std::shared_ptr<DispatchQueue> queue);
  // Blocks run at once, on whichever thread hands them over: for callers that wait for the
  // call themselves and need no particular thread.
  static Delivery immediately();

  // Queues `block` on the target.
  void operator()(Block block) const { post_(std::move(block)); }

 private:
  explicit Delivery(std::function<void(Block)> post) : post_(std::move(post)) {}

  std::function<void(Block)> post_;
};

}  // namespace kw
