/*
 * Runs a transition's finish block either at once or later from the main run loop. finishNow makes
 * the block run at most once, and it ends the async work that start began.
 */
#include "platform/uikit/UITransition.h"

#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIAnimations.h"

namespace kw {

std::shared_ptr<UITransition> UITransition::start(bool animated, double duration,
                                                  std::function<void()> finish) {
  if (!animated) {
    if (finish) finish();
    return nullptr;
  }
  auto transition = std::make_shared<UITransition>(std::move(finish));
  // Ended in finishNow, which only does so while finish_ is still set, so each animated start is
  // ended once.
  UIAnimations::beginAsyncWork();
  // The scheduled block keeps the transition alive: the container may drop its reference.
  auto fire = [transition] { transition->finishNow(); };
  if (UIAnimations::areEnabled() && duration > 0) {
    RunLoop::main().addTimerSeconds(duration, false, std::move(fire));
  } else {
    RunLoop::main().perform(std::move(fire));
  }
  return transition;
}

void UITransition::finishNow() {
  if (!finish_) return;
  // The block is taken out before it runs, so a finishNow or finishTransition called from inside
  // it returns early.
  auto finish = std::move(finish_);
  finish_ = nullptr;
  UIAnimations::endAsyncWork();
  finish();
}

void finishTransition(std::shared_ptr<UITransition>& transition) {
  if (!transition) return;
  // The caller's pointer is cleared before the finish runs, so code inside the block sees no
  // transition in flight.
  auto t = std::move(transition);
  transition = nullptr;
  t->finishNow();
}

}  // namespace kw
