// UITransition: the finishing half of a view-controller transition (push, pop, modal
// presentation and dismissal). Unanimated, it finishes at once; animated, it finishes on the
// main run loop when the transition's duration has passed on the platform clock. A container
// that starts a new transition first finishes the one in flight, so the appearance calls of
// the two never interleave. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace kw {

class UITransition {
 public:
  // The platform's durations, in seconds.
  static constexpr double kNavigationDuration = 0.35;
  static constexpr double kModalDuration = 0.4;

  // Runs `finish` now (unanimated; returns nullptr) or later on the main run loop.
  static std::shared_ptr<UITransition> start(bool animated, double duration,
                                             std::function<void()> finish);
  // Finishes now if still in flight; later calls and the scheduled finish do nothing.
  void finishNow();
  bool isFinished() const { return !finish_; }

  explicit UITransition(std::function<void()> finish) : finish_(std::move(finish)) {}

 private:
  std::function<void()> finish_;
};

// Finishes `transition` if there is one in flight and clears it.
void finishTransition(std::shared_ptr<UITransition>& transition);

}  // namespace kw
