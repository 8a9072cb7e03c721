/*
 * Keeps three pieces of main-thread state in globals: the enabled flag, a count of pending
 * asynchronous work, and an optional list of held completions. schedule appends to that list while
 * it exists; otherwise it hands the completion to the main run loop as an immediate perform or a
 * one-shot timer.
 */
#include "platform/uikit/UIAnimations.h"

#include <utility>

#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"

namespace kw {

namespace {

bool gAnimationsEnabled = true;
size_t gAsyncWork = 0;
std::vector<UIAnimations::HeldAnimation>* gHeldAnimations = nullptr;
[[maybe_unused]] const bool gAnimationsReset = registerTestReset([] { gAnimationsEnabled = true; });

}  // namespace

void UIAnimations::setEnabled(bool enabled) {
  gAnimationsEnabled = enabled;
}

bool UIAnimations::areEnabled() {
  return gAnimationsEnabled;
}

void UIAnimations::beginAsyncWork() {
  ++gAsyncWork;
}

void UIAnimations::endAsyncWork() {
  // An unmatched end does nothing, so the count never goes below zero.
  if (gAsyncWork > 0) --gAsyncWork;
}

size_t UIAnimations::inFlight() {
  return gAsyncWork;
}

void UIAnimations::beginHolding() {
  // A second beginHolding keeps the existing list, so holds do not nest and one endHolding
  // releases everything held.
  if (!gHeldAnimations) gHeldAnimations = new std::vector<HeldAnimation>();
}

std::vector<UIAnimations::HeldAnimation> UIAnimations::endHolding() {
  std::vector<HeldAnimation> held;
  if (gHeldAnimations) {
    held = std::move(*gHeldAnimations);
    delete gHeldAnimations;
    gHeldAnimations = nullptr;
  }
  return held;
}

void UIAnimations::schedule(double seconds, std::function<void()> finish) {
  if (gHeldAnimations) {
    gHeldAnimations->push_back({seconds, std::move(finish)});
  } else if (seconds <= 0) {
    RunLoop::main().perform(std::move(finish));
  } else {
    RunLoop::main().addTimerSeconds(seconds, false, std::move(finish));
  }
}

}  // namespace kw
