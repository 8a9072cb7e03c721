// Timers that do not keep their target alive (the slot's reload timer, monitors' samplers).
//
// gad_scheduledTimerWithTimeInterval() schedules a timer on the current thread's run loop whose
// target is a GADWeakTimerTarget: at each firing it calls the target's operation with the
// timer, or, when the target has gone, invalidates the timer (so a repeating timer ends by
// itself after its owner died) and calls nothing.
//
// Thread-safe as the platform's timers are: invalidate from any thread; the operation runs on
// the run loop that scheduled the timer.
#pragma once

#include <functional>
#include <memory>

#include "platform/runloop/RunLoop.h"

class GADWeakTimerTarget {
 public:
  using Selector = std::function<void(const std::shared_ptr<void>& target,
                                      const std::shared_ptr<kw::Timer>& timer)>;
  GADWeakTimerTarget(std::weak_ptr<void> target, Selector selector)
      : weakTarget_(std::move(target)), selector_(std::move(selector)) {}

  // One firing of `timer`.
  void runWithTimer(const std::shared_ptr<kw::Timer>& timer) const;

 private:
  std::weak_ptr<void> weakTarget_;
  Selector selector_;
};

// Schedules on the current run loop a timer of `seconds` whose firings call
// (target->*selector)(timer) while `target` lives.
std::shared_ptr<kw::Timer> gad_scheduledTimerWithTimeInterval(double seconds,
                                                              std::weak_ptr<void> target,
                                                              GADWeakTimerTarget::Selector selector,
                                                              bool repeats);

template <typename T>
std::shared_ptr<kw::Timer> gad_scheduledTimerWithTimeInterval(
    double seconds, const std::weak_ptr<T>& target,
    void (T::*selector)(const std::shared_ptr<kw::Timer>&), bool repeats) {
  return gad_scheduledTimerWithTimeInterval(
      seconds, std::weak_ptr<void>(target),
      [selector](const std::shared_ptr<void>& object, const std::shared_ptr<kw::Timer>& timer) {
        (static_cast<T*>(object.get())->*selector)(timer);
      },
      repeats);
}
