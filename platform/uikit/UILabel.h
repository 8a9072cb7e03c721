// UILabel: a line of text. Takes no touches by default. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/UIView.h"

namespace kw {

enum class NSTextAlignment : int64_t {
  Left = 0,
  Center = 1,
  Right = 2,
  Justified = 3,
  Natural = 4
};

class UILabel : public UIView {
 public:
  explicit UILabel(CGRect frame = CGRectZero);
  std::string className() const override { return "UILabel"; }

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  // nullopt stands for the platform's default (black).
  const std::optional<UIColor>& textColor() const { return textColor_; }
  void setTextColor(std::optional<UIColor> color) { textColor_ = color; }
  NSTextAlignment textAlignment() const { return textAlignment_; }
  void setTextAlignment(NSTextAlignment alignment) { textAlignment_ = alignment; }
  int64_t numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int64_t lines) { numberOfLines_ = lines; }

  // About 8 points per character and 21 points per line: enough for layout decisions.
  CGSize sizeThatFits(CGSize size) const override;
  std::string textDescription() const override { return text_; }

 private:
  std::string text_;
  std::optional<UIColor> textColor_;
  NSTextAlignment textAlignment_ = NSTextAlignment::Left;
  int64_t numberOfLines_ = 1;
};

}  // namespace kw
