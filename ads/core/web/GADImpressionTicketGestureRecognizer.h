// GADImpressionTicketGestureRecognizer: the debug gesture of ad web views, a one-finger
// horizontal zig-zag. Strokes right, left, right (each at least 15 points) and a last leftward
// stroke of any length, then lifting the finger, recognise it. A vertical move of more than 5
// points between two touch positions, a second finger, a stroke reversed too early or a
// fifth stroke fail it.
//
// Main thread only, as touches are.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/uikit/UIGestureRecognizer.h"

class GADImpressionTicketGestureRecognizer : public kw::UIGestureRecognizer {
 public:
  // The stroke being made: 0 none yet, 1 right, 2 left, 3 right, 4 the last leftward one.
  int64_t gestureState() const { return gestureState_; }
  // Points moved sideways in the current stroke.
  double distanceMoved() const { return distanceMoved_; }

  void touchesBegan(const kw::UITouchSet& touches, const kw::UIEvent& event) override;
  void touchesMoved(const kw::UITouchSet& touches, const kw::UIEvent& event) override;
  void touchesEnded(const kw::UITouchSet& touches, const kw::UIEvent& event) override;
  void touchesCancelled(const kw::UITouchSet& touches, const kw::UIEvent& event) override;
  void reset() override;

 private:
  // One move of the single touch from (px, py) to (x, y).
  void strokeMoved(double x, double y, double px, double py);
  void fail() { setState(kw::UIGestureRecognizerState::Failed); }

  int64_t gestureState_ = 0;
  double distanceMoved_ = 0;
};

// The debug gesture's delegate on ad web views: the gesture recognises together with the
// page's own recognisers, so a person can still scroll and tap, but never together with
// another debug gesture (an expanded view over its banner must not open two dialogs).
class GADUIWebViewGestureDelegate : public kw::UIGestureRecognizerDelegate {
 public:
  bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
      const std::shared_ptr<kw::UIGestureRecognizer>& recognizer,
      const std::shared_ptr<kw::UIGestureRecognizer>& other) override;
};
