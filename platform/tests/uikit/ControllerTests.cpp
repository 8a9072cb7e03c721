// View controllers in their containers: appearance calls across animated pushes and pops,
// modal presentation and dismissal, root replacement and tab selection, with the manual clock
// holding animations back.
#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/tests/uikit/SampleAppTestSupport.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITransition.h"
#include "platform/uikit/UIWindow.h"

namespace kw::testing {
namespace {

using Strings = std::vector<std::string>;

// Before each test the fixture sets the small phone profile, resets the application and makes a
// new journal and a 320 by 568 window. TearDown drops the window before it resets the application
// and clears the profile.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceProfile::setCurrent(smallPhoneProfile());
    UIApplication::resetForTesting();
    journal_ = std::make_shared<sample::Journal>();
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
  }
  void TearDown() override {
    window_.reset();
    UIApplication::resetForTesting();
    DeviceProfile::setCurrent(std::nullopt);
  }

  // Controllers made here share the fixture's journal. They record their lifecycle calls as
  // "<name> <call>" strings.
  std::shared_ptr<sample::JournalingController> make(const std::string& name) {
    return std::make_shared<sample::JournalingController>(journal_, name);
  }
  // Returns the journal entries from index mark on. A test takes mark = journal_->size() before an
  // action so it sees only that action's calls.
  Strings callsSince(size_t mark) { return journal_->since(mark); }
  // Advances the manual clock one second, then pumps the main run loop so that anything due by
  // then runs.
  void finishAnimations() {
    clock_.advanceSeconds(1);
    RunLoop::main().pump();
  }

  ScopedManualClock clock_;
  std::shared_ptr<sample::Journal> journal_;
  std::shared_ptr<UIWindow> window_;
};

// Will calls come at the push itself. The did calls wait until kNavigationDuration has passed on
// the clock.
TEST_F(ControllerTest, AnimatedPushHoldsTheDidCallsUntilTheSlideEnds) {
  auto root = make("A");
  auto nav = std::make_shared<UINavigationController>(root);
  window_->setRootViewController(nav);
  window_->makeKeyAndVisible();
  EXPECT_EQ(callsSince(0), (Strings{"A viewDidLoad", "A viewWillAppear", "A viewDidAppear"}));

  size_t mark = journal_->size();
  auto b = make("B");
  nav->pushViewController(b, true);
  EXPECT_EQ(callsSince(mark),
            (Strings{"B viewDidLoad", "A viewWillDisappear", "B viewWillAppear"}));
  EXPECT_EQ(b->navigationController(), nav);
  EXPECT_TRUE(b->isMovingToParentViewController());
  // The clock stops 0.01 seconds short of the duration, so the pump adds nothing beyond the 3
  // entries after mark. The next 0.02 seconds puts it 0.01 seconds past the duration.
  clock_.advanceSeconds(UITransition::kNavigationDuration - 0.01);
  RunLoop::main().pump();
  EXPECT_EQ(journal_->size(), mark + 3) << "the slide has not ended";
  clock_.advanceSeconds(0.02);
  RunLoop::main().pump();
  EXPECT_EQ(callsSince(mark + 3), (Strings{"A viewDidDisappear", "B viewDidAppear"}));
  // isMovingToParentViewController is true during the slide and false once it ends.
  EXPECT_FALSE(b->isMovingToParentViewController());
  // The bar shows a back button titled with the controller below, A, and the top controller's
  // title, B.
  EXPECT_EQ(nav->navigationBar()->textDescription(), "[< A]  B");
}

// Several right-hand items share the right of the bar, the first at the right edge; each is
// reached by a tap on its own place, and setting one item replaces them all.
TEST_F(ControllerTest, RightHandItemsAreDrawnAndTappedInTheirPlaces) {
  auto root = make("A");
  auto nav = std::make_shared<UINavigationController>(root);
  window_->setRootViewController(nav);
  window_->makeKeyAndVisible();
  Strings pressed;
  auto item = [&pressed](std::string title) {
    return std::make_shared<UIBarButtonItem>(
        title, UIBarButtonItemStyle::Plain,
        [&pressed, title](const std::shared_ptr<UIBarButtonItem>&) { pressed.push_back(title); });
  };
  // The null entry is dropped, which leaves x, y and z. They are drawn from the right edge inward,
  // so the text reads z, y, x.
  root->navigationItem()->setRightBarButtonItems({item("x"), nullptr, item("y"), item("z")});
  auto bar = nav->navigationBar();
  ASSERT_EQ(root->navigationItem()->rightBarButtonItems().size(), 3u) << "null items dropped";
  EXPECT_EQ(bar->textDescription(), "A  [z] [y] [x]");

  // The taps go to indexes 2, 0 and 1 and press z, x and y. Each center lies in the right third of
  // the bar.
  for (size_t index : {2, 0, 1}) {
    std::optional<CGPoint> center = bar->centerOfRightItemAtIndex(index);
    ASSERT_TRUE(center);
    EXPECT_GE(center->x, bar->bounds().size.width * 2 / 3);
    window_->tap(bar->convertPointToView(*center, nullptr));
  }
  EXPECT_EQ(pressed, (Strings{"z", "x", "y"}));
  // Index 3 is past the three items and has no center.
  EXPECT_FALSE(bar->centerOfRightItemAtIndex(3));
  // The right edge itself belongs to the first item.
  window_->tap(bar->convertPointToView({bar->bounds().size.width - 0.5, 10}, nullptr));
  EXPECT_EQ(pressed.back(), "x");

  // Setting a single item replaces the whole list, and setting nullptr clears it.
  root->navigationItem()->setRightBarButtonItem(item("only"));
  EXPECT_EQ(bar->textDescription(), "A  [only]");
  EXPECT_EQ(root->navigationItem()->rightBarButtonItem()->title(), "only");
  root->navigationItem()->setRightBarButtonItem(nullptr);
  EXPECT_EQ(bar->textDescription(), "A");
  EXPECT_EQ(root->navigationItem()->rightBarButtonItem(), nullptr);
}

TEST_F(ControllerTest, ANewTransitionFinishesTheOneInFlightFirst) {
  auto nav = std::make_shared<UINavigationController>(make("A"));
  window_->setRootViewController(nav);
  window_->makeKeyAndVisible();
  size_t mark = journal_->size();
  // C is pushed while B's slide is still running. The journal shows B's did calls before C
  // viewDidLoad, so the first transition is finished before the second starts.
  nav->pushViewController(make("B"), true);
  nav->pushViewController(make("C"), true);
  finishAnimations();
  EXPECT_EQ(callsSince(mark), (Strings{"B viewDidLoad", "A viewWillDisappear", "B viewWillAppear",
                                       "A viewDidDisappear", "B viewDidAppear", "C viewDidLoad",
                                       "B viewWillDisappear", "C viewWillAppear",
                                       "B viewDidDisappear", "C viewDidAppear"}));

  // Popping to the root skips the screen in between: it was never on screen.
  mark = journal_->size();
  // The non-animated pop to root returns both controllers above A. Only the shown C and the root A
  // get calls.
  auto popped = nav->popToRootViewControllerAnimated(false);
  EXPECT_EQ(popped.size(), 2u);
  EXPECT_EQ(callsSince(mark), (Strings{"C viewWillDisappear", "A viewWillAppear",
                                       "C viewDidDisappear", "A viewDidAppear"}));
  // Popping when only the root is left returns nullptr and keeps the root.
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
  // The popped controller at index 0 no longer has a parent.
  EXPECT_EQ(popped[0]->parentViewController(), nullptr);
}

TEST_F(ControllerTest, PushingOffScreenChangesTheStackWithoutAppearanceCalls) {
  auto nav = std::make_shared<UINavigationController>(make("A"));
  // Off screen, the push changes the stack only. Once the window shows, only the top controller B
  // loads and appears, and A gets no calls.
  nav->pushViewController(make("B"), false);
  EXPECT_EQ(journal_->size(), 0u) << "nothing loads or appears while off screen";
  window_->setRootViewController(nav);
  window_->makeKeyAndVisible();
  EXPECT_EQ(callsSince(0), (Strings{"B viewDidLoad", "B viewWillAppear", "B viewDidAppear"}));
  // The same controller twice is refused.
  nav->pushViewController(nav->topViewController(), false);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(ControllerTest, ModalPresentationCoversTheFamilyAndDismissalRestoresIt) {
  auto tabs = std::make_shared<UITabBarController>();
  auto inner = make("A");
  tabs->setViewControllers({std::make_shared<UINavigationController>(inner), make("T2")});
  window_->setRootViewController(tabs);
  window_->makeKeyAndVisible();

  size_t mark = journal_->size();
  auto modal = make("M");
  int completions = 0;
  // The will calls come at once. The did calls and the completion wait for finishAnimations.
  inner->presentViewController(modal, true, [&] { ++completions; });
  EXPECT_EQ(callsSince(mark),
            (Strings{"M viewDidLoad", "A viewWillDisappear", "M viewWillAppear"}));
  EXPECT_TRUE(modal->isBeingPresented());
  finishAnimations();
  EXPECT_EQ(callsSince(mark + 3), (Strings{"A viewDidDisappear", "M viewDidAppear"}));
  EXPECT_EQ(completions, 1);
  // The modal is presented by the tab controller at the root, not by A, which asked for it.
  EXPECT_EQ(modal->presentingViewController(), tabs) << "full screen presents from the root";
  EXPECT_EQ(window_->topViewController(), modal);
  EXPECT_EQ(tabs->view()->window(), nullptr) << "the covered screen leaves the window";

  // A second presentation from the covered family is refused.
  inner->presentViewController(make("X"), false);
  // The refused presentation leaves M as the presented controller.
  EXPECT_EQ(tabs->presentedViewController(), modal);

  mark = journal_->size();
  // A non-animated dismissal makes all four calls at once and runs the completion right away, so
  // completions reaches 2 with no pump. The tab controller's view is back in the window.
  modal->dismissViewControllerAnimated(false, [&] { ++completions; });
  EXPECT_EQ(callsSince(mark), (Strings{"M viewWillDisappear", "A viewWillAppear",
                                       "M viewDidDisappear", "A viewDidAppear"}));
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(tabs->presentedViewController(), nullptr);
  EXPECT_EQ(modal->presentingViewController(), nullptr);
  EXPECT_EQ(tabs->view()->window(), window_);
}

// The middle screen of a stack is dismissing the top one, animated, when the root dismisses the
// whole stack: the top one's leaving ends first, then the rest goes.
TEST_F(ControllerTest, DismissingAStackWhoseTopIsStillLeavingTakesTheRestDown) {
  auto root = make("A");
  window_->setRootViewController(root);
  window_->makeKeyAndVisible();
  auto middle = make("M");
  auto top = make("T");
  root->presentViewController(middle, false);
  middle->presentViewController(top, false);
  ASSERT_EQ(window_->topViewController(), top);

  // Middle starts an animated dismissal of top, and root then dismisses middle before that ends.
  // After finishAnimations every link is cleared and root is on top again.
  middle->dismissViewControllerAnimated(true);
  root->dismissViewControllerAnimated(true);
  finishAnimations();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(middle->presentedViewController(), nullptr);
  EXPECT_EQ(middle->presentingViewController(), nullptr);
  EXPECT_EQ(window_->topViewController(), root);
  EXPECT_EQ(root->view()->window(), window_);
}

// With OverFullScreen the presenter A stays on screen, so only O gets appearance calls.
TEST_F(ControllerTest, OverFullScreenLeavesThePresenterOnScreen) {
  auto root = make("A");
  window_->setRootViewController(root);
  window_->makeKeyAndVisible();
  size_t mark = journal_->size();
  auto overlay = make("O");
  overlay->setModalPresentationStyle(UIModalPresentationStyle::OverFullScreen);
  root->presentViewController(overlay, false);
  root->dismissViewControllerAnimated(false);
  EXPECT_EQ(callsSince(mark), (Strings{"O viewDidLoad", "O viewWillAppear", "O viewDidAppear",
                                       "O viewWillDisappear", "O viewDidDisappear"}));
}

TEST_F(ControllerTest, ReplacingTheRootMovesTheAppearanceToTheNewRoot) {
  window_->setRootViewController(make("A"));
  window_->makeKeyAndVisible();
  EXPECT_TRUE(window_->isKeyWindow());
  size_t mark = journal_->size();
  auto respring = make("R");
  window_->setRootViewController(respring);
  // A's will call comes before R loads, and both will calls come before either did call. R's view
  // is sized to the window's bounds.
  EXPECT_EQ(callsSince(mark), (Strings{"A viewWillDisappear", "R viewDidLoad", "R viewWillAppear",
                                       "A viewDidDisappear", "R viewDidAppear"}));
  EXPECT_EQ(respring->view()->frame(), window_->bounds());
  mark = journal_->size();
  // Hiding the window makes its root disappear and leaves the application with no key window.
  window_->setHidden(true);
  EXPECT_EQ(callsSince(mark), (Strings{"R viewWillDisappear", "R viewDidDisappear"}));
  EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), nullptr);
}

// A tab delegate that records each "should" and "did" call with the controller's title. allow is
// the answer it gives to every should call.
class CountingTabDelegate : public UITabBarControllerDelegate {
 public:
  bool allow = true;
  Strings calls;
  bool tabBarControllerShouldSelectViewController(
      const std::shared_ptr<UITabBarController>&,
      const std::shared_ptr<UIViewController>& c) override {
    calls.push_back("should " + c->title());
    return allow;
  }
  void tabBarControllerDidSelectViewController(
      const std::shared_ptr<UITabBarController>&,
      const std::shared_ptr<UIViewController>& c) override {
    calls.push_back("did " + c->title());
  }
};

TEST_F(ControllerTest, TabSelectionInCodeAsksNoOneAndIgnoresIndexesBeyondTheTabs) {
  auto tabs = std::make_shared<UITabBarController>();
  auto delegate = std::make_shared<CountingTabDelegate>();
  tabs->setDelegate(delegate);
  tabs->setViewControllers({make("T0"), make("T1"), make("T2")});
  window_->setRootViewController(tabs);
  window_->makeKeyAndVisible();

  // Selection in code takes the in-range index 2. Index 5 and the largest uint64_t value are
  // ignored, and the delegate is never asked.
  tabs->setSelectedIndex(2);
  EXPECT_EQ(tabs->selectedIndex(), 2u);
  tabs->setSelectedIndex(5);
  tabs->setSelectedIndex(static_cast<uint64_t>(-1));
  EXPECT_EQ(tabs->selectedIndex(), 2u);
  EXPECT_TRUE(delegate->calls.empty());

  delegate->allow = false;
  // With allow false the user selection is refused and the index stays at 2. This records the
  // first "should T0".
  EXPECT_FALSE(tabs->selectTabAsUser(0));
  EXPECT_EQ(tabs->selectedIndex(), 2u);
  delegate->allow = true;
  // A real tap on the first slot of the bar.
  auto bar = tabs->tabBar();
  // The tap asks the delegate again and, allowed this time, records "should T0" then "did T0".
  window_->tap(bar->convertPointToView(bar->centerOfItemAtIndex(0), nullptr));
  EXPECT_EQ(tabs->selectedIndex(), 0u);
  EXPECT_EQ(delegate->calls, (Strings{"should T0", "should T0", "did T0"}));

  // Fewer tabs than the selected index: the selection falls back to the first tab.
  tabs->setViewControllers({make("U0")});
  // The one-controller list has no index 2, so the selection falls back to index 0.
  EXPECT_EQ(tabs->selectedIndex(), 0u);
  EXPECT_EQ(tabs->selectedViewController()->title(), "U0");
  // The order {0, 0} is refused for a single tab.
  EXPECT_FALSE(tabs->customizeTabOrder({0, 0}));
}

// Each override calls the base first, then records its name. calls_ is a reference, so the list
// must outlive the recorder.
class RotationRecorder : public UIViewController {
 public:
  RotationRecorder(Strings& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
  void willRotateToInterfaceOrientation(int64_t o, double duration) override {
    UIViewController::willRotateToInterfaceOrientation(o, duration);
    calls_.push_back(name_ + " willRotate " + std::to_string(o));
  }
  void didRotateFromInterfaceOrientation(int64_t from) override {
    UIViewController::didRotateFromInterfaceOrientation(from);
    // The did entry gives both the old orientation and the current one, read after the base call
    // has run.
    calls_.push_back(name_ + " didRotate from " + std::to_string(from) + " now " +
                     std::to_string(interfaceOrientation()));
  }

 private:
  Strings& calls_;
  std::string name_;
};

TEST_F(ControllerTest, RotationReachesTheShownControllersAndWhatIsPresentedAboveThem) {
  Strings calls;
  auto inner = std::make_shared<RotationRecorder>(calls, "inner");
  auto nav = std::make_shared<UINavigationController>(inner);
  window_->setRootViewController(nav);
  window_->makeKeyAndVisible();
  auto ad = std::make_shared<RotationRecorder>(calls, "ad");
  inner->presentViewController(ad, false);
  // Every will call, the inner controller's then the presented ad's, comes before any did call.
  // Each did call reports the new orientation as current.
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_EQ(calls, (Strings{"inner willRotate 4", "ad willRotate 4", "inner didRotate from 1 now 4",
                            "ad didRotate from 1 now 4"}));
}

}  // namespace
}  // namespace kw::testing

namespace kw::testing {
namespace {

// A controller that calls the base implementations, as the platform's own controllers do.
class BaseCallingController : public UIViewController {
 public:
  // Each override forwards to the base. In the test below, the exchanged implementations are
  // reached through these base calls.
  void viewDidAppear(bool animated) override { UIViewController::viewDidAppear(animated); }
  void viewDidDisappear(bool animated) override { UIViewController::viewDidDisappear(animated); }
};

TEST(UIViewControllerExchangeTest, ExchangedAppearanceMethodsChainAndRestore) {
  using Selector = UIViewControllerAppearanceSelector;
  Strings calls;
  // One slot per selector, indexed by static_cast<int>(selector). Each slot keeps the
  // implementation that install replaced. The installed lambdas capture their slot by reference,
  // so kept must outlive them.
  UIViewControllerAppearanceMethod kept[2];
  auto install = [&](Selector selector, const std::string& name) {
    auto& slot = kept[static_cast<int>(selector)];
    slot = UIViewController::exchangeAppearanceMethod(
        selector, [&calls, &slot, name](UIViewController& controller, bool animated) {
          if (slot) slot(controller, animated);  // the previous behaviour first
          calls.push_back(name + (animated ? " animated" : ""));
        });
  };
  BaseCallingController controller;
  controller.viewDidAppear(true);
  EXPECT_TRUE(calls.empty()) << "nothing is exchanged when the process starts";

  // The first exchange returns an empty function. install then stores "earlier appear" for
  // ViewDidAppear and empty for ViewDidDisappear, which is why "disappear" prints alone.
  auto first = UIViewController::exchangeAppearanceMethod(
      Selector::ViewDidAppear, [&](UIViewController&, bool) { calls.push_back("earlier appear"); });
  EXPECT_FALSE(first) << "the platform's own implementation does nothing";
  install(Selector::ViewDidAppear, "appear");
  install(Selector::ViewDidDisappear, "disappear");
  controller.viewDidAppear(true);
  controller.viewDidDisappear(false);
  EXPECT_EQ(calls, (Strings{"earlier appear", "appear animated", "disappear"}));

  calls.clear();
  for (Selector selector : {Selector::ViewDidAppear, Selector::ViewDidDisappear}) {
    // Exchanging the kept functions back puts "earlier appear" on appear and the empty one on
    // disappear. The returned installed lambdas are discarded.
    UIViewController::exchangeAppearanceMethod(selector, kept[static_cast<int>(selector)]);
  }
  controller.viewDidAppear(false);
  controller.viewDidDisappear(false);
  EXPECT_EQ(calls, (Strings{"earlier appear"})) << "restored to what was there before";
}

}  // namespace
}  // namespace kw::testing
