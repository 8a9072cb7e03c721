// Controls on their own: titles and images per state, what a switch and a slider send and
// when, and what each control shows in the text drawing.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/runloop/Clock.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace kw {
namespace {

// Fixture for the control tests. Each test gets a fresh 320 by 480 window that is already key and
// visible. clock_ is declared before window_, so it is built first and destroyed last.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window_->makeKeyAndVisible();
  }
  ScopedManualClock clock_;
  std::shared_ptr<UIWindow> window_;
};

// A toolbar answers a tap at an item's place as a button does: the enabled item under the
// finger is pressed once, a disabled item, a flexible space or a finger lifted over another
// item presses nothing.
TEST_F(ControlTest, ToolbarItemsArePressedByATapAtTheirPlace) {
  std::vector<std::string> pressed;
  // Builds a plain item with no image whose action records the given name. The accessibility label
  // set here is the name that textDescription prints for the item.
  auto item = [&](const char* name, double width) {
    auto made = std::make_shared<UIBarButtonItem>(
        std::shared_ptr<UIImage>(), UIBarButtonItemStyle::Plain,
        [&pressed, name](const auto&) { pressed.push_back(name); });
    made->setAccessibilityLabel(name);
    made->setWidth(width);
    return made;
  };
  auto back = item("Back", 27);
  auto forward = item("Forward", 27);
  forward->setEnabled(false);
  auto space = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FlexibleSpace);
  auto done = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Done,
                                                [&](const auto&) { pressed.push_back("Done"); });
  auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 436, 320, 44));
  toolbar->setItems({back, forward, space, done});
  window_->addSubview(toolbar);
  // The expected text numbers the drawn items 0 to 2 and puts the disabled Forward in parentheses.
  // The flexible space is left out, although Done sits at index 3 of the items.
  EXPECT_EQ(toolbar->textDescription(), "0 Back | (1 Forward) | 2 Done");

  // Turns an item's frame midpoint into window coordinates, since the window's tap and touch calls
  // take points in the window.
  auto center = [&](size_t index) {
    CGRect frame = toolbar->frameOfItemAtIndex(index);
    return toolbar->convertPointToView({CGRectGetMidX(frame), CGRectGetMidY(frame)}, nullptr);
  };
  CGRect doneFrame = toolbar->frameOfItemAtIndex(3);
  // Done ends 12 points short of the 320-point bar's right edge.
  EXPECT_DOUBLE_EQ(CGRectGetMaxX(doneFrame), 320 - 12) << "the flexible space pushes Done right";
  // Done starts past Forward's right edge, so the flexible space has taken up the width between
  // them.
  EXPECT_GT(CGRectGetMinX(doneFrame), CGRectGetMaxX(toolbar->frameOfItemAtIndex(1)));

  window_->tap(center(0));
  window_->tap(center(1));  // disabled
  window_->tap(center(2));  // the flexible space
  window_->tap(center(3));
  // This touch starts on Back and lifts over Done, so it presses neither. That leaves only the
  // plain taps on Back and Done in the list.
  window_->sendTouchSequence({center(0), center(3)});  // lifted over another item
  EXPECT_EQ(pressed, (std::vector<std::string>{"Back", "Done"}));
  // Re-enabling Forward makes the same tap at its center press it.
  forward->setEnabled(true);
  window_->tap(center(1));
  EXPECT_EQ(pressed.back(), "Forward");
}

// Each view is checked against the text it draws. A system button brackets its title, and an image
// button shows its image's name in angle brackets. The -25 to 25 slider shows its track and the
// value 0. The spinner draws nothing until it animates.
TEST_F(ControlTest, EachControlDrawsWhatItShows) {
  auto button = UIButton::buttonWithType(UIButtonType::System);
  auto detail = UIButton::buttonWithType(UIButtonType::DetailDisclosure);
  auto imageButton = UIButton::buttonWithType(UIButtonType::Custom);
  imageButton->setImage(UIImage::imageWithSize({10, 10}, "close"), UIControlStateNormal);
  button->setTitle("Apply", UIControlStateNormal);
  auto label = std::make_shared<UILabel>();
  label->setText("Size delta");
  auto image = std::make_shared<UIImageView>(UIImage::imageWithSize({16, 16}, "checkmark"));
  auto toggle = std::make_shared<UISwitch>(CGRectMake(5, 5, 200, 200));
  auto slider = std::make_shared<UISlider>(CGRectMake(0, 0, 100, 30));
  slider->setMinimumValue(-25);
  slider->setMaximumValue(25);
  auto spinner = std::make_shared<UIActivityIndicatorView>();
  struct Case {
    std::shared_ptr<UIView> view;
    const char* text;
  };
  const Case cases[] = {
      {button, "[Apply]"},    {detail, "[(i)]"}, {imageButton, "[<close>]"},  {label, "Size delta"},
      {image, "<checkmark>"}, {toggle, "(OFF)"}, {slider, "<-----|-----> 0"}, {spinner, ""},
  };
  // className is streamed so that a failing case names the view.
  for (const auto& c : cases) EXPECT_EQ(c.view->textDescription(), c.text) << c.view->className();
  // The switch was made 200 by 200 at (5, 5). It keeps the origin but takes a size of 51 by 31.
  EXPECT_EQ(toggle->frame(), CGRectMake(5, 5, 51, 31)) << "a switch keeps its own size";
  // The image view takes its size from its 16 by 16 image.
  EXPECT_EQ(image->frame().size, (CGSize{16, 16}));
  EXPECT_EQ(detail->frame().size, (CGSize{22, 22}));
  spinner->startAnimating();
  EXPECT_EQ(spinner->textDescription(), "(spinning)");
  EXPECT_FALSE(spinner->isHidden());
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden()) << "hidden while stopped";
}

// A state with no title of its own falls back only to Normal, never to Highlighted. Once Normal is
// cleared with nullopt, Selected has no title at all.
TEST_F(ControlTest, ButtonTitlesFallBackToTheNormalState) {
  auto button = UIButton::buttonWithType(UIButtonType::Custom);
  button->setTitle("Normal", UIControlStateNormal);
  button->setTitle("Pressed", UIControlStateHighlighted);
  EXPECT_EQ(button->titleForState(UIControlStateSelected), "Normal");
  button->setHighlighted(true);
  EXPECT_EQ(button->currentTitle(), "Pressed");
  button->setTitle(std::nullopt, UIControlStateNormal);
  EXPECT_EQ(button->titleForState(UIControlStateSelected), std::nullopt);
}

TEST_F(ControlTest, SwitchesAndSlidersSendValueChangedOnlyForTouches) {
  // The switch is made with zero size but takes its own 51 by 31. It then spans (10, 10) to (61,
  // 41), so the tap at (20, 20) lands on it.
  auto toggle = std::make_shared<UISwitch>(CGRectMake(10, 10, 0, 0));
  auto slider = std::make_shared<UISlider>(CGRectMake(0, 100, 200, 40));
  window_->addSubview(toggle);
  window_->addSubview(slider);
  std::vector<double> values;
  int flips = 0;
  toggle->addAction([&](UIControl&) { ++flips; }, UIControlEventValueChanged);
  slider->addAction([&](UIControl& c) { values.push_back(static_cast<UISlider&>(c).value()); },
                    UIControlEventValueChanged);

  // Changes made in code, here and on the slider, send no ValueChanged.
  toggle->setOn(true, true);
  slider->setValue(0.5);
  EXPECT_EQ(flips, 0);
  EXPECT_TRUE(values.empty()) << "setting in code sends nothing";
  // The tap flips the switch from on to off and sends exactly one ValueChanged.
  window_->tap({20, 20});
  EXPECT_FALSE(toggle->isOn());
  EXPECT_EQ(flips, 1);

  // No range is set on this slider, and 7 is clamped to a maximum of 1.
  slider->setValue(7);
  EXPECT_EQ(slider->value(), 1) << "clamped to the maximum";
  slider->setValue(std::nan(""));
  EXPECT_EQ(slider->value(), 1) << "not a number is ignored";
  // This drags from x = 190 to x = 50 in 4 steps, which gives 5 positions and one value each. The
  // last value is 50 / 200 = 0.25 of the 200-point-wide slider.
  window_->pan({190, 120}, {50, 120}, 4, 0.2);
  EXPECT_EQ(values.size(), 5u) << "continuous: one per position";
  EXPECT_DOUBLE_EQ(values.back(), 0.25);

  values.clear();
  slider->setContinuous(false);
  // Once the slider is not continuous, only the end of the drag sends a value: 150 / 200 = 0.75.
  window_->pan({50, 120}, {150, 120}, 4, 0.2);
  EXPECT_EQ(values, std::vector<double>{0.75}) << "once, when the drag ends";
  // The drag ends at x = 400, past the 200-point width, and gives the maximum of 1.
  window_->pan({150, 120}, {400, 120}, 2, 0.1);
  EXPECT_EQ(values.back(), 1) << "past the end is the maximum";
}

}  // namespace
}  // namespace kw
