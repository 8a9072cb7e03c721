/*
 * Labels start non-opaque and without touches; "Hello" sizes to 40 by 21, and empty text to 0 by
 * 0.
 */
#include "platform/uikit/UILabel.h"

namespace kw {

UILabel::UILabel(CGRect frame) : UIView(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

CGSize UILabel::sizeThatFits(CGSize) const {
  return {8.0 * static_cast<double>(text_.size()), text_.empty() ? 0.0 : 21.0};
}

}  // namespace kw
