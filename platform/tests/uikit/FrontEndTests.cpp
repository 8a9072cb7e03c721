// The text front end driving the sample application: what it draws, the controller calls
// its commands lead to, and how it answers commands it cannot run.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audiosession/AVAudioSession.h"
#include "platform/coretelephony/CTTelephonyNetworkInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/tests/uikit/SampleAppTestSupport.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITableViewController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace kw::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(SampleAppTest, LaunchDrawsTheFirstTabWithItsBannerRowsAndTabBar) {
  std::string drawn = run("draw");
  EXPECT_EQ(drawn,
            "============================================================\n"
            "Fonts\n"
            "[UILabel 320x50] banner\n"
            "  --\n"
            "   0.0  Restore\n"
            "  -- Installed fonts --\n"
            "   1.0  Alpha  (i)\n"
            "   1.1  Beta  (i)\n"
            "   1.2  Gamma  (i)\n"
            "  (3 fonts)\n"
            "tabs:  [0 Fonts]  1 Settings\n"
            "============================================================\n");
  // The whole journal from its start shows the launch order. The load comes first, then
  // willAppear, then one cellForRow for each of the four visible rows, then didAppear. The
  // application becomes active last.
  EXPECT_EQ(journal().since(0),
            (Strings{"app didFinishLaunching", "Fonts viewDidLoad", "Fonts viewWillAppear",
                     "Fonts cellForRow 0.0", "Fonts cellForRow 1.0", "Fonts cellForRow 1.1",
                     "Fonts cellForRow 1.2", "Fonts viewDidAppear", "app didBecomeActive"}));
}

// Every push, pop and tab switch should log the same sequence. The new screen's viewDidLoad comes
// first, and only on its first showing. Then come the old screen's willDisappear, the new screen's
// willAppear, the old screen's didDisappear and the new screen's didAppear.
TEST_F(SampleAppTest, AppearanceCallsFollowThePlatformOrderOncePerAppearance) {
  struct Step {
    const char* command;
    Strings calls;
  };
  // Going back to tab 0 shows Detail again without a second viewDidLoad. The Fonts tab keeps its
  // pushed screen while the Settings tab is selected.
  const Step steps[] = {
      {"detail 1.1",
       {"Detail viewDidLoad", "Fonts viewWillDisappear", "Detail viewWillAppear",
        "Fonts viewDidDisappear", "Detail viewDidAppear"}},
      {"tab 1",
       {"Detail viewWillDisappear", "Settings viewWillAppear", "Detail viewDidDisappear",
        "Settings viewDidAppear"}},
      {"tab 1", {}},  // the selected tab again: no appearance
      {"tab 0",
       {"Settings viewWillDisappear", "Detail viewWillAppear", "Settings viewDidDisappear",
        "Detail viewDidAppear"}},
      {"back",
       {"Detail viewWillDisappear", "Fonts viewWillAppear", "Detail viewDidDisappear",
        "Fonts viewDidAppear"}},
      {"tab 1",
       {"Fonts viewWillDisappear", "Settings viewWillAppear", "Fonts viewDidDisappear",
        "Settings viewDidAppear"}},
      {"tap 1.1",
       {"About viewDidLoad", "Settings viewWillDisappear", "About viewWillAppear",
        "Settings viewDidDisappear", "About viewDidAppear"}},
      {"point 70 222",  // the About screen's Close button
       {"About viewWillDisappear", "Settings viewWillAppear", "About viewDidDisappear",
        "Settings viewDidAppear"}},
  };
  for (const auto& step : steps) {
    // The journal size is taken before each command, so only the calls that this command logs are
    // compared.
    size_t mark = journal().size();
    run(step.command);
    EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Done) << step.command;
    EXPECT_EQ(appearanceSince(mark), step.calls) << step.command;
  }
}

TEST_F(SampleAppTest, PushAndPopRedrawTheNavigationBarAndReleaseThePoppedScreen) {
  std::string pushed = run("detail 1.2");
  EXPECT_EQ(linesStartingWith(pushed, "[< Fonts]"), Strings{"[< Fonts]  Gamma"});
  EXPECT_EQ(linesStartingWith(pushed, "  Preview"), Strings{"  Preview of Gamma"});
  // The selected tab's controller is expected to be a navigation controller. The cast yields null
  // otherwise, and the ASSERT stops the test.
  auto nav = std::dynamic_pointer_cast<UINavigationController>(
      delegate_->tabBarController()->selectedViewController());
  ASSERT_TRUE(nav);
  // A weak_ptr holds no ownership. Its expiry after "back" shows that the navigation stack was the
  // popped screen's last owner.
  std::weak_ptr<UIViewController> detail = nav->topViewController();

  std::string popped = run("back");
  EXPECT_EQ(linesStartingWith(popped, "Fonts"), Strings{"Fonts"});
  EXPECT_TRUE(detail.expired()) << "a popped screen must not outlive its stack";
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(SampleAppTest, AlertAsksFirstThenTheChoiceShowsAsACheckMark) {
  std::string asked = run("tap 1.2");
  // The drawing holds the whole screen, so the alert box is searched for inside it rather than
  // compared to the full output.
  EXPECT_NE(asked.find("+-- Sample --\n| Apply Gamma?\n| [0 No] [1 Yes]\n+--\n"), std::string::npos)
      << asked;
  size_t mark = journal().size();
  std::string answered = run("alert 1");
  // Only the alert entries logged after the mark are taken: the button click and then the
  // dismissal, both for button 1.
  EXPECT_EQ(journal().matching("alert", mark),
            (Strings{"alert 1 clicked 1", "alert 1 didDismiss 1"}));
  EXPECT_EQ(linesStartingWith(answered, "   1.2"), Strings{"   1.2  <checkmark> Gamma  (i)"});
  EXPECT_EQ(answered.find("+--"), std::string::npos) << "the alert is gone";

  // Declining keeps the applied font; the reused cell of Alpha shows no stale mark.
  run("tap 1.0");
  // Answering with button 0 declines, so Alpha stays unmarked.
  std::string declined = run("alert 0");
  EXPECT_EQ(linesStartingWith(declined, "   1.0"), Strings{"   1.0  Alpha  (i)"});
  // Without a mark, the search covers the whole journal. back() is the latest dismissal, which
  // came from this second answer.
  EXPECT_EQ(delegate_->journal()->matching("alert 1 didDismiss").back(), "alert 1 didDismiss 0");
}

// While an alert is shown, every other command is refused with one error line. The equal journal
// size shows that the refused "tab 1" reached no controller.
TEST_F(SampleAppTest, AnAlertTakesTheTouchesUntilOneOfItsButtonsIsPressed) {
  run("tap 0.0");
  size_t mark = journal().size();
  std::string refused = run("tab 1");
  EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Error);
  EXPECT_EQ(refused, "error: an alert is in the way: press one of its buttons first\n");
  EXPECT_EQ(journal().size(), mark);
  run("alert 0");
  run("tab 1");
  EXPECT_EQ(delegate_->tabBarController()->selectedIndex(), 1u);
}

TEST_F(SampleAppTest, ReorderingTheTabsEndsWithTheDelegateAndKeepsTheSelectedScreen) {
  // "tabs 1 0" swaps the two tabs. Fonts keeps the selection (the brackets) at its new place.
  std::string drawn = run("tabs 1 0");
  EXPECT_EQ(journal().matching("tab "),
            (Strings{"tab willBeginCustomizing", "tab didEndCustomizing 2 1 changed"}));
  EXPECT_EQ(linesStartingWith(drawn, "tabs:"), Strings{"tabs:  0 Settings  [1 Fonts]"});
  // Putting the tabs back in the order they already have still ends the customizing, and the end
  // is reported as unchanged.
  run("tabs 0 1");
  EXPECT_EQ(journal().matching("tab didEnd").back(), "tab didEndCustomizing 2 1 unchanged");
  run("tab 0");
  // After the swap, index 0 names Settings.
  EXPECT_EQ(journal().matching("tab didSelect").back(), "tab didSelect Settings at 0");
}

TEST_F(SampleAppTest, SwitchAndSliderAreMovedByTouchesAndSendValueChanged) {
  run("tab 1");
  size_t mark = journal().size();
  // A single "switch" command flips the switch, logs one change and redraws its row as ON.
  std::string flipped = run("switch");
  EXPECT_EQ(journal().matching("Settings switch", mark), Strings{"Settings switchChanged on"});
  EXPECT_EQ(linesStartingWith(flipped, "   0.0"), Strings{"   0.0  Enabled  (ON)"});

  mark = journal().size();
  // The slider is moved by a touch, so a continuous slider reports values along the way. The last
  // value is logged as 7 while the row draws 7.9.
  std::string moved = run("slider 7.9");
  auto changes = journal().matching("Settings slider", mark);
  ASSERT_GE(changes.size(), 2u) << "a continuous slider reports along the way";
  EXPECT_EQ(changes.back(), "Settings sliderValueChanged 7");
  EXPECT_EQ(linesStartingWith(moved, "   0.1"),
            Strings{"   0.1  Size delta | 7%  <-------|---> 7.9"});

  // The slider is then driven to both extremes and back to 0. The values at -25 and 25 test that
  // the thumb reaches each end.
  run("slider -25");
  EXPECT_EQ(journal().matching("Settings slider").back(), "Settings sliderValueChanged -25");

  // From either end: the thumb at the maximum sits on the slider's right edge.
  run("slider 25");
  EXPECT_EQ(journal().matching("Settings slider").back(), "Settings sliderValueChanged 25");
  run("slider 0");
  EXPECT_EQ(journal().matching("Settings slider").back(), "Settings sliderValueChanged 0");
}

TEST_F(SampleAppTest, ARowThatOpensAURLGoesThroughTheApplicationsSeam) {
  run("tab 1");
  run("tap 1.0");
  // Selecting the row records its URL on the fixture's side and in the application's own list, and
  // both must agree.
  EXPECT_EQ(openedURLs_, Strings{"https://example.org/fonts"});
  EXPECT_EQ(UIApplication::sharedApplication()->openedURLs(), openedURLs_);
}

TEST_F(SampleAppTest, MalformedCommandsGetOneErrorLineAndTheFrontEndGoesOn) {
  struct Case {
    const char* command;
    const char* error;
  };
  // Each case is a malformed or impossible command. An oversized number such as "tab
  // 99999999999999999999" is turned away as a usage error, and so is "nan" as a slider value.
  // "drag" needs at least two X Y pairs, so one pair or an odd count is refused. "drag -500 0 10
  // 10" is well formed but starts where no view takes touches.
  const Case cases[] = {
      {"frobnicate", "error: unknown command \"frobnicate\" (try help)\n"},
      {"tap", "error: usage: tap S.R\n"},
      {"tap 1.x", "error: usage: tap S.R\n"},
      {"tap -1 0", "error: usage: tap S.R\n"},
      {"tap 9.9", "error: there is no row 9.9\n"},
      {"detail 0.0", "error: row 0.0 has no detail button\n"},
      {"tab 7", "error: usage: tab N, with N one of the tabs drawn\n"},
      {"tab 99999999999999999999", "error: usage: tab N, with N one of the tabs drawn\n"},
      {"tabs 0 0", "error: usage: tabs N N ..., naming every tab once\n"},
      {"tabs 1", "error: usage: tabs N N ..., naming every tab once\n"},
      {"alert 0", "error: no alert is shown\n"},
      {"back", "error: there is no back button\n"},
      {"switch", "error: there is no switch 0 on this screen\n"},
      {"slider abc", "error: usage: slider [N] VALUE\n"},
      {"slider 1 nan", "error: usage: slider [N] VALUE\n"},
      {"point 1", "error: usage: point X Y\n"},
      {"drag 1 2", "error: usage: drag X Y X Y ...\n"},
      {"drag 1 2 3", "error: usage: drag X Y X Y ...\n"},
      {"drag 1 2 x 4", "error: usage: drag X Y X Y ...\n"},
      {"drag -500 0 10 10", "error: nothing at that point takes touches\n"},
      {"rotate 9", "error: usage: rotate N, with N from 1 to 4\n"},
      {"memory now", "error: memory takes no arguments\n"},
      {"radio", "error: usage: radio NAME, or radio none\n"},
      {"audio a b", "error: usage: audio PORT[,PORT...], or audio none\n"},
      {"payments maybe", "error: usage: payments on, or payments off\n"},
  };
  for (const auto& c : cases) {
    // The whole output must be exactly the one error line, with nothing drawn after it.
    EXPECT_EQ(run(c.command), c.error) << c.command;
    EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Error) << c.command;
  }
  // Still answering: a good command after all of them works and draws.
  std::string drawn = run("detail 1.0");
  EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Done);
  EXPECT_EQ(linesStartingWith(drawn, "[< Fonts]"), Strings{"[< Fonts]  Alpha"});
}

TEST_F(SampleAppTest, DragMovesOneFingerThroughThePointsInTurn) {
  // A recogniser on the key window sees the whole drag, whatever view is under it.
  struct Recording : UIGestureRecognizer {
    std::vector<std::string> moves;
    std::vector<double> times;
    void touchesMoved(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesMoved(t, e);
      CGPoint p = t.front()->locationInView(nullptr);
      CGPoint q = t.front()->previousLocationInView(nullptr);
      // Coordinates are cut to whole numbers, so the 298.5 in the drag shows as 298.
      moves.push_back(std::to_string(static_cast<int>(q.x)) + "," +
                      std::to_string(static_cast<int>(q.y)) + " -> " +
                      std::to_string(static_cast<int>(p.x)) + "," +
                      std::to_string(static_cast<int>(p.y)) + " by " + std::to_string(t.size()));
      times.push_back(t.front()->timestamp());
    }
    int ends = 0;
    void touchesEnded(const UITouchSet& t, const UIEvent& e) override {
      UIGestureRecognizer::touchesEnded(t, e);
      ++ends;
      // A lone finger's end marks the recognizer failed, and `ends` counts the end deliveries.
      if (t.size() == 1) setState(UIGestureRecognizerState::Failed);
    }
  };
  auto recording = std::make_shared<Recording>();
  // With touch cancelling off, the views under the drag still get their touches while the
  // recognizer watches.
  recording->setCancelsTouchesInView(false);
  auto window = UIApplication::sharedApplication()->keyWindow();
  window->addGestureRecognizer(recording);
  // Three points give two moves of one finger. The expected result is one move per step and a
  // single end.
  run("drag 100 300 140 302 100 298.5");
  EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Done);
  EXPECT_EQ(recording->moves, (Strings{"100,300 -> 140,302 by 1", "140,302 -> 100,298 by 1"}));
  ASSERT_EQ(recording->times.size(), 2u);
  // The two moves must be 0.1 seconds apart.
  EXPECT_NEAR(recording->times[1] - recording->times[0], 0.1, 1e-9)
      << "a person's pace, so velocities mean something";
  EXPECT_EQ(recording->ends, 1);
  // The recognizer is removed so that it does not stay on the key window.
  window->removeGestureRecognizer(recording.get());
}

TEST_F(SampleAppTest, DeviceServiceCommandsChangeRadioAudioAndPayments) {
  int radioNotices = 0;
  // The observer counts notices. Two radio changes, to LTE and to none, must give two.
  NotificationCenter::defaultCenter().addObserver(CTRadioAccessTechnologyDidChangeNotification,
                                                  nullptr, [&](const auto&) { ++radioNotices; });
  run("radio LTE");
  EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Done);
  EXPECT_EQ(CTTelephonyNetworkInfo().currentRadioAccessTechnology(), "CTRadioAccessTechnologyLTE");
  run("radio none");
  EXPECT_EQ(CTTelephonyNetworkInfo().currentRadioAccessTechnology(), std::nullopt);
  EXPECT_EQ(radioNotices, 2);

  // Ports are separated by commas and keep their order, so Headphones comes first.
  run("audio Headphones,LineOut");
  AVAudioSessionRouteDescription route = AVAudioSession::sharedInstance().currentRoute();
  ASSERT_EQ(route.outputs.size(), 2u);
  EXPECT_EQ(route.outputs[0].portType, AVAudioSessionPortHeadphones);
  run("audio none");
  EXPECT_TRUE(AVAudioSession::sharedInstance().currentRoute().outputs.empty());

  run("payments off");
  EXPECT_FALSE(SKPaymentQueue::canMakePayments());
  run("payments on");
  EXPECT_TRUE(SKPaymentQueue::canMakePayments());
}

TEST_F(SampleAppTest, CommentsAndBlankLinesAreIgnoredAndQuitTerminates) {
  // Both a comment and a blank line produce no output at all and still count as Done.
  EXPECT_EQ(run("# a comment"), "");
  EXPECT_EQ(run("   "), "");
  EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Done);
  run("quit");
  EXPECT_EQ(lastOutcome_, TextFrontEnd::Outcome::Quit);
  EXPECT_TRUE(UIApplication::sharedApplication()->isTerminated());
  // The last "app " entry in the whole journal must be the termination.
  EXPECT_EQ(journal().matching("app ", 0).back(), "app willTerminate");
}

TEST_F(SampleAppTest, LifeCycleCommandsReachTheDelegate) {
  size_t mark = journal().size();
  run("background");
  run("foreground");
  // With the Fonts screen showing, "memory" adds no journal entry. After "detail 1.0", the only
  // entry is the Detail screen's warning.
  run("memory");
  EXPECT_EQ(journal().since(mark), (Strings{"app willResignActive", "app didEnterBackground",
                                            "app willEnterForeground", "app didBecomeActive"}));
  run("detail 1.0");
  mark = journal().size();
  run("memory");
  EXPECT_EQ(journal().since(mark), Strings{"Detail didReceiveMemoryWarning"});
}

TEST_F(SampleAppTest, RotateTurnsTheDeviceThenTheInterface) {
  Strings posted;
  // A null name observes every notification. Only the names that mention orientation are kept.
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::nullopt, nullptr, [&](const Notification& n) {
        if (n.name.find("Orientation") != std::string::npos) posted.push_back(n.name);
      });
  // The device posts its orientation change only between begin and end, and this bracket makes it
  // post.
  UIDevice::currentDevice()->beginGeneratingDeviceOrientationNotifications();
  run("rotate 3");
  UIDevice::currentDevice()->endGeneratingDeviceOrientationNotifications();
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(posted, (Strings{"UIDeviceOrientationDidChangeNotification",
                             "UIApplicationWillChangeStatusBarOrientationNotification",
                             "UIApplicationDidChangeStatusBarOrientationNotification"}));
  // The device ends up in landscape left while the interface ends up in landscape right. This
  // follows the platform's rule that the two landscape values are mirrored.
  EXPECT_EQ(UIDevice::currentDevice()->orientation(), UIDeviceOrientationLandscapeLeft);
  EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(),
            UIInterfaceOrientationLandscapeRight);
  // The device is set back to portrait so the next tests start upright.
  UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
}

// The toolbar's items are drawn with their indexes and "toolbar N" taps one at its place.
TEST(FrontEndToolbarTest, ToolbarCommandTapsTheShownItemAtItsPlace) {
  std::vector<std::string> pressed;
  // Each item records its title when pressed. The flexible space takes no action and gets no index
  // in the drawing.
  auto item = [&](UIBarButtonSystemItem kind) {
    return std::make_shared<UIBarButtonItem>(
        kind, [&pressed](const auto& sender) { pressed.push_back(sender->title()); });
  };
  auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 436, 320, 44));
  toolbar->setItems({item(UIBarButtonSystemItem::Refresh),
                     std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FlexibleSpace),
                     item(UIBarButtonSystemItem::Done)});
  auto root = std::make_shared<UIViewController>();
  root->view()->addSubview(toolbar);
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  std::istringstream in;
  std::ostringstream out;
  TextFrontEnd frontEnd(in, out, {.prompt = false, .echo = false});
  EXPECT_NE(TextFrontEnd::drawKeyWindow().find("0 Refresh | 1 Done"), std::string::npos);
  EXPECT_EQ(frontEnd.execute("toolbar 1"), TextFrontEnd::Outcome::Done);
  EXPECT_EQ(frontEnd.execute("toolbar 0"), TextFrontEnd::Outcome::Done);
  // The presses follow the order of the commands, not the order of the items.
  EXPECT_EQ(pressed, (Strings{"Done", "Refresh"}));
  // Only two items can be tapped, numbered 0 and 1, so index 2 is an error. The error text goes to
  // the front end's output stream.
  EXPECT_EQ(frontEnd.execute("toolbar 2"), TextFrontEnd::Outcome::Error);
  EXPECT_NE(out.str().find("the toolbar has no item 2"), std::string::npos);
  window->setHidden(true);
}

// A screen that keeps what the front end had written when it heard viewDidAppear.
class WitnessController : public UIViewController {
 public:
  // Keeps a reference to the stream, so the stream must outlive this controller.
  explicit WitnessController(const std::ostringstream& out) : out_(out) { setTitle("Witness"); }
  void viewDidAppear(bool animated) override {
    UIViewController::viewDidAppear(animated);
    // Copies the output at the moment of appearing, which shows what had been drawn by then.
    seen = out_.str();
  }
  std::string seen;

 private:
  const std::ostringstream& out_;
};

// Three rows: "Quiet" (selection style none), "Plain", and "Replace", whose selection puts a
// witness screen in the window's place, as an application's last screen does.
class RowsController : public UITableViewController {
 public:
  // Holds the window that shows it as root. TearDown clears the window's root so that the two do
  // not keep each other alive.
  RowsController(std::shared_ptr<UIWindow> window, std::shared_ptr<WitnessController> witness)
      : UITableViewController(UITableViewStyle::Grouped),
        window_(std::move(window)),
        witness_(std::move(witness)) {}
  int64_t tableViewNumberOfRowsInSection(const std::shared_ptr<UITableView>&, int64_t) override {
    return 3;
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
      const std::shared_ptr<UITableView>&, const NSIndexPath& path) override {
    // Indexed by row, so only rows 0 to 2 can be asked for, as the row count above returns 3.
    static const char* const kTexts[] = {"Quiet", "Plain", "Replace"};
    // A new cell is made on every call, so no reused cell carries state over.
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Row");
    cell->textLabel()->setText(kTexts[path.row]);
    if (path.row == 0) cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(const std::shared_ptr<UITableView>&,
                                        const NSIndexPath& path) override {
    // Only the third row acts: it puts the witness in the window's place.
    if (path.row == 2) window_->setRootViewController(witness_);
  }

 private:
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<WitnessController> witness_;
};

class FrontEndRowsTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    witness_ = std::make_shared<WitnessController>(out_);
    rows_ = std::make_shared<RowsController>(window_, witness_);
    window_->setRootViewController(rows_);
    window_->makeKeyAndVisible();
    // With prompt and echo off, the output holds only what the commands draw or report.
    frontEnd_ = std::make_unique<TextFrontEnd>(
        in_, out_, TextFrontEnd::Options{.prompt = false, .echo = false});
  }
  // The front end goes first. The window is then hidden and its root cleared, which releases the
  // rows controller before the base fixture tears down.
  void TearDown() override {
    frontEnd_.reset();
    window_->setHidden(true);
    window_->setRootViewController(nullptr);
    rows_.reset();
    DeviceRootTest::TearDown();
  }
  std::string run(std::string_view command) {
    // The output is emptied before each command, so the return value is only that command's
    // output.
    out_.str("");
    EXPECT_EQ(frontEnd_->execute(command), TextFrontEnd::Outcome::Done) << command;
    return out_.str();
  }

  std::istringstream in_;
  std::ostringstream out_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<WitnessController> witness_;
  std::shared_ptr<RowsController> rows_;
  std::unique_ptr<TextFrontEnd> frontEnd_;
};

// A tapped row stays selected; it is drawn highlighted ("*") unless its selection style is
// none, which shows no highlight.
TEST_F(FrontEndRowsTest, ARowWhoseSelectionStyleIsNoneIsNeverDrawnHighlighted) {
  // Row 0.0 is Quiet, whose selection style is none. It is drawn with blank space where a
  // highlight would go.
  std::string quiet = run("tap 0.0");
  EXPECT_NE(quiet.find("   0.0  Quiet\n"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("*0.0"), std::string::npos) << quiet;
  std::string plain = run("tap 0.1");
  EXPECT_NE(plain.find("  *0.1  Plain\n"), std::string::npos) << plain;
}

// A screen put in the window's place is drawn before it hears viewDidAppear: what it starts
// there (an application's last work, which may end the process) comes after the user saw it.
// The drawing is not repeated once the command is over.
TEST_F(FrontEndRowsTest, AScreenThatReplacesTheRootIsDrawnBeforeItAppears) {
  std::string output = run("tap 0.2");
  // The witness saw its own title drawn but not the rows it replaced. The new screen was drawn
  // before it heard viewDidAppear.
  EXPECT_NE(witness_->seen.find("Witness"), std::string::npos) << witness_->seen;
  EXPECT_EQ(witness_->seen.find("Replace"), std::string::npos) << witness_->seen;
  size_t drawings = 0;
  // Counts every occurrence of the title. The search resumes one character past each hit, so
  // "Witness" drawn twice would count 2.
  for (size_t at = output.find("Witness"); at != std::string::npos;
       at = output.find("Witness", at + 1)) {
    ++drawings;
  }
  EXPECT_EQ(drawings, 1u) << output;
}

// Input that reads as `text` once open() is called; until then a read waits.
class GatedInput : public std::streambuf {
 public:
  explicit GatedInput(std::string text) : text_(std::move(text)) {}
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 protected:
  // Blocks until open() is called. The first call exposes the whole text as the get area. Any
  // later call, made once that text is used up, reports end of file, so the text is read exactly
  // once.
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
    // A non-null gptr means the text was already handed out.
    if (gptr() != nullptr) return traits_type::eof();
    // The get area points into `text_`, which must stay unchanged while it is read.
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// "quit" may arrive while a synchronous wait spins the main loop (a script evaluation of a web
// view): the wait still gets its answer, and the application's run ends right after it,
// although its timers would keep it busy for good.
TEST(FrontEndRunTest, QuitWhileAWaitSpinsTheLoopEndsTheRun) {
  using namespace std::chrono_literals;
  GatedInput gate("quit\n");
  std::istream in(&gate);
  std::ostringstream out;
  TextFrontEnd frontEnd(in, out, {.prompt = false, .echo = true});
  RunLoop& main = RunLoop::main();
  // A repeating timer every millisecond keeps the loop busy forever, so only "quit" can end the
  // run.
  auto heartbeat = main.addTimerSeconds(0.001, true, [] {});
  bool waitAnswered = false;
  // Once the front end runs, a wait starts spinning the loop, and only then is "quit" typed.
  main.addTimerSeconds(0.05, false, [&] {
    bool answered = false;
    main.addTimerSeconds(0.5, false, [&] { answered = true; });
    gate.open();
    waitAnswered = main.spinUntil([&] { return answered; }, 10s);
  });
  std::atomic<bool> runOver{false};
  bool forced = false;
  // A watchdog polls every 5 ms for up to 10 seconds. If the run is still going, it posts a stop
  // onto the main loop and sets `forced`, which fails the test.
  std::thread guard([&] {
    // Bounded: a run that never ends is stopped from here, which fails the test.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!runOver && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (!runOver) {
      main.perform([&] {
        forced = true;
        main.stop();
      });
    }
  });
  // Returns only once the run is over. `runOver` is then set so that the watchdog exits and can be
  // joined.
  EXPECT_EQ(frontEnd.run(), 0);
  runOver = true;
  guard.join();
  // The repeating timer is stopped so it does not stay on the main loop after the test.
  heartbeat->invalidate();
  EXPECT_TRUE(waitAnswered);
  EXPECT_FALSE(forced);
  EXPECT_TRUE(UIApplication::sharedApplication()->isTerminated());
}

}  // namespace
}  // namespace kw::testing
