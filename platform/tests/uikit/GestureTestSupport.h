// Shared by the gesture recogniser tests: a recogniser state as the word the tests record.
#pragma once

#include <string>

#include "platform/uikit/UIGestureRecognizer.h"

namespace kw::testing {

// "began", "changed", "ended", "cancelled", or "other" for the states before and after.
inline std::string gestureStateName(UIGestureRecognizerState state) {
  switch (state) {
    case UIGestureRecognizerState::Began:
      return "began";
    case UIGestureRecognizerState::Changed:
      return "changed";
    case UIGestureRecognizerState::Ended:
      return "ended";
    case UIGestureRecognizerState::Cancelled:
      return "cancelled";
    default:
      return "other";
  }
}

}  // namespace kw::testing
