#include "ads/core/web/GADImpressionTicketGestureRecognizer.h"

#include <cmath>

#include "platform/uikit/UIView.h"

namespace {

// The shortest stroke that may be reversed, and the largest vertical step of a move.
constexpr double kShortestStroke = 15;
constexpr double kLargestVerticalStep = 5;

}  // namespace

void GADImpressionTicketGestureRecognizer::touchesBegan(const kw::UITouchSet& touches,
                                                        const kw::UIEvent& event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  if (touches.size() > 1) fail();
}

void GADImpressionTicketGestureRecognizer::touchesMoved(const kw::UITouchSet& touches,
                                                        const kw::UIEvent& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (state() == kw::UIGestureRecognizerState::Failed || touches.empty()) return;
  auto owner = view();
  const kw::CGPoint now = touches.front()->locationInView(owner.get());
  const kw::CGPoint before = touches.front()->previousLocationInView(owner.get());
  strokeMoved(now.x, now.y, before.x, before.y);
}

void GADImpressionTicketGestureRecognizer::strokeMoved(double x, double y, double px, double py) {
  if (std::fabs(y - py) > kLargestVerticalStep) {
    fail();
    return;
  }
  const double dx = std::fabs(x - px);
  // Strokes 1 and 3 go right, 2 and 4 left; stroke 0 is the wait for the first rightward move.
  const bool rightwards = gestureState_ == 0 || gestureState_ == 1 || gestureState_ == 3;
  const bool sameDirection = rightwards ? x >= px : x <= px;
  if (sameDirection) {
    distanceMoved_ += dx;
    if (gestureState_ == 0) gestureState_ = 1;
    return;
  }
  // A reversal: never before the first stroke or after the last, nor after a short stroke.
  if (gestureState_ == 0 || gestureState_ == 4 || distanceMoved_ < kShortestStroke) {
    fail();
    return;
  }
  distanceMoved_ = dx;
  ++gestureState_;
}

void GADImpressionTicketGestureRecognizer::touchesEnded(const kw::UITouchSet& touches,
                                                        const kw::UIEvent& event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() == kw::UIGestureRecognizerState::Possible && gestureState_ == 4) {
    setState(kw::UIGestureRecognizerState::Ended);
    return;
  }
  fail();
  gestureState_ = 0;
}

void GADImpressionTicketGestureRecognizer::touchesCancelled(const kw::UITouchSet& touches,
                                                            const kw::UIEvent& event) {
  UIGestureRecognizer::touchesCancelled(touches, event);
  fail();
  // The platform resets the recogniser itself once the sequence is over.
  gestureState_ = 0;
  distanceMoved_ = 0;
}

void GADImpressionTicketGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  gestureState_ = 0;
  distanceMoved_ = 0;
}

bool GADUIWebViewGestureDelegate::
    gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        const std::shared_ptr<kw::UIGestureRecognizer>&,
        const std::shared_ptr<kw::UIGestureRecognizer>& other) {
  return !std::dynamic_pointer_cast<GADImpressionTicketGestureRecognizer>(other);
}
