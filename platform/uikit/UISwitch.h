// UISwitch: an on/off control at the platform's fixed size (51 x 31). A tap flips it and
// sends value-changed. Main thread only.
#pragma once

#include "platform/uikit/UIControl.h"

namespace kw {

class UISwitch : public UIControl {
 public:
  explicit UISwitch(CGRect frame = CGRectZero);
  std::string className() const override { return "UISwitch"; }

  // The frame keeps its origin; the size is always the switch's own.
  void setFrame(CGRect frame) override;

  bool isOn() const { return on_; }
  // Changes the state without sending value-changed, as the platform does.
  void setOn(bool on, bool animated = false);

  std::string textDescription() const override { return on_ ? "(ON)" : "(OFF)"; }

 protected:
  void endTrackingWithTouch(const UITouch& touch, const UIEvent& event) override;

 private:
  bool on_ = false;
};

}  // namespace kw
