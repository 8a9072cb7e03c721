// UIAnimations: the state that view animations and controller transitions share. Whether
// animations run, how much work is still to complete on the main run loop (so the front end
// and tests can wait for quiet), and the hold an interactive transition puts on completions.
// UIView's animation calls and UITransition both work through it. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace kw {

class UIAnimations {
 public:
  static void setEnabled(bool enabled);
  static bool areEnabled();

  // Marks the start and end of work that completes later on the run loop.
  static void beginAsyncWork();
  static void endAsyncWork();
  // The work begun and not yet ended.
  static size_t inFlight();

  // While held, scheduled completions are kept back; ending the hold hands them over, each
  // with the seconds it would have taken, for the holder to schedule.
  struct HeldAnimation {
    double seconds;
    std::function<void()> finish;
  };
  static void beginHolding();
  static std::vector<HeldAnimation> endHolding();

  // Runs `finish` on the main run loop after `seconds` of the platform clock (on its next pass
  // when `seconds` is not positive), or keeps it back while completions are held.
  static void schedule(double seconds, std::function<void()> finish);
};

}  // namespace kw
