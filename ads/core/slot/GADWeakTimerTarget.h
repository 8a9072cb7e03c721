// Timers that do not keep their target alive (the slot's reload timer, monitors' samplers).
//
// gad_timerWithTimeInterval() makes a timer on a given run loop,
// gad_scheduledTimerWithTimeInterval() one on the current thread's; either's target is a
// GADWeakTimerTarget: at each firing it calls the target's operation with the timer, or, when the
// target has gone, invalidates the timer (so a repeating timer ends by itself after its owner died)
// and calls nothing. The platform's timers belong to their run loop from the start, so a timer
// "made, then added to a loop" (the main one, from whatever thread) is made on that loop in one
// step.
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

// A timer of `seconds` on `loop` whose firings call `selector` with the target while `target`
// lives.
std::shared_ptr<kw::Timer> gad_timerWithTimeInterval(double seconds, std::weak_ptr<void> target,
                                                     GADWeakTimerTarget::Selector selector,
                                                     bool repeats, kw::RunLoop& loop);
// The same on the current thread's run loop.
std::shared_ptr<kw::Timer> gad_scheduledTimerWithTimeInterval(double seconds,
                                                              std::weak_ptr<void> target,
                                                              GADWeakTimerTarget::Selector selector,
                                                              bool repeats);

// The selector of a member `operation` of T, for the functions above.
template <typename T>
GADWeakTimerTarget::Selector gad_timerSelector(
    void (T::*operation)(const std::shared_ptr<kw::Timer>&)) {
  return [operation](const std::shared_ptr<void>& object, const std::shared_ptr<kw::Timer>& timer) {
    (static_cast<T*>(object.get())->*operation)(timer);
  };
}

template <typename T>
std::shared_ptr<kw::Timer> gad_timerWithTimeInterval(
    double seconds, const std::weak_ptr<T>& target,
    void (T::*selector)(const std::shared_ptr<kw::Timer>&), bool repeats, kw::RunLoop& loop) {
  return gad_timerWithTimeInterval(seconds, std::weak_ptr<void>(target),
                                   gad_timerSelector(selector), repeats, loop);
}

template <typename T>
std::shared_ptr<kw::Timer> gad_scheduledTimerWithTimeInterval(
    double seconds, const std::weak_ptr<T>& target,
    void (T::*selector)(const std::shared_ptr<kw::Timer>&), bool repeats) {
  return gad_scheduledTimerWithTimeInterval(seconds, std::weak_ptr<void>(target),
                                            gad_timerSelector(selector), repeats);
}
