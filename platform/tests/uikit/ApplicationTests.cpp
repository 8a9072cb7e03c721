// The application object, alerts, screen, device and images: life-cycle notifications, the
// URL seam, the status bar, alert button order and timing, and resources of the main bundle.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/device/DeviceProfile.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/tests/uikit/SampleAppTestSupport.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKitClasses.h"
#include "platform/uikit/UIScreen.h"

namespace kw::testing {
namespace {

using Strings = std::vector<std::string>;

class ApplicationTest : public DeviceRootTest {
 protected:
  // The phone profile is set before the application is reset, so the fresh instance reads it. The
  // observer has no name or object filter, so it receives every notification, and rfind(..., 0) ==
  // 0 keeps only names beginning with "UI".
  void SetUp() override {
    DeviceRootTest::SetUp();
    DeviceProfile::setCurrent(smallPhoneProfile());
    UIApplication::resetForTesting();
    UIAlertView::resetForTesting();
    token_ = NotificationCenter::defaultCenter().addObserver(std::nullopt, nullptr,
                                                             [this](const Notification& n) {
                                                               if (n.name.rfind("UI", 0) == 0)
                                                                 posted_.push_back(n.name);
                                                             });
  }
  // The observer captures this, so it is removed first, before any reset could post to a fixture
  // that is going away. The shared state set in SetUp is then undone in reverse order, with the
  // base class last.
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token_);
    UIAlertView::resetForTesting();
    UIApplication::resetForTesting();
    DeviceProfile::setCurrent(std::nullopt);
    MainBundle::setBundlePath({});
    DeviceRootTest::TearDown();
  }

  // Tests move time with advanceSeconds and then pump the main run loop so that work now due can
  // run.
  ScopedManualClock clock_;
  ObserverToken token_;
  // The names of "UI" notifications, in the order they were posted.
  Strings posted_;
};

TEST_F(ApplicationTest, LifeCycleCallsTheDelegateAndPostsEachNotificationOnce) {
  auto app = UIApplication::sharedApplication();
  auto delegate = std::make_shared<sample::SampleAppDelegate>();
  app->setDelegate(delegate);
  // A new application stays Inactive until launch.
  EXPECT_EQ(app->applicationState(), UIApplicationState::Inactive);
  EXPECT_TRUE(app->launch());
  EXPECT_EQ(app->applicationState(), UIApplicationState::Active);
  app->enterForeground();  // already in front: nothing happens
  app->enterBackground();
  EXPECT_EQ(app->applicationState(), UIApplicationState::Background);
  app->enterForeground();
  // The second terminate adds nothing; the expected list ends with one WillTerminate. Terminating
  // from the front first posts WillResignActive and DidEnterBackground.
  app->terminate();
  app->terminate();
  app->becomeActive();  // a terminated application stays down
  EXPECT_EQ(posted_, (Strings{"UIApplicationDidFinishLaunchingNotification",
                              "UIApplicationDidBecomeActiveNotification",
                              "UIApplicationWillResignActiveNotification",
                              "UIApplicationDidEnterBackgroundNotification",
                              "UIApplicationWillEnterForegroundNotification",
                              "UIApplicationDidBecomeActiveNotification",
                              "UIApplicationWillResignActiveNotification",
                              "UIApplicationDidEnterBackgroundNotification",
                              "UIApplicationWillTerminateNotification"}));
  // The last entry of the delegate's journal starting with "app " must be the terminate callback.
  EXPECT_EQ(delegate->journal()->matching("app ").back(), "app willTerminate");
  // After launch, the delegate's window is the key window.
  EXPECT_EQ(app->keyWindow(), delegate->window());
}

TEST_F(ApplicationTest, URLsWithoutASchemeAreRefusedAndOthersAreRecorded) {
  auto app = UIApplication::sharedApplication();
  struct Case {
    const char* url;
    bool opens;
  };
  // A URL opens only when it starts with a scheme: a letter, then scheme characters, then ":". An
  // empty scheme or a leading digit is refused.
  const Case cases[] = {
      {"cydia://package/com.example.rorirezida", true},
      {"https://example.org/a?b=c", true},
      {"mailto:someone@example.org", true},
      {"no scheme here", false},
      {"://missing", false},
      {"1http://digit-first", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app->canOpenURL(c.url), c.opens) << c.url;
    EXPECT_EQ(app->openURL(c.url), c.opens) << c.url;
  }
  // Only successful openURL calls are recorded, in order. Each URL above was also passed to
  // canOpenURL yet appears once, so canOpenURL records nothing.
  EXPECT_EQ(app->openedURLs(),
            (Strings{"cydia://package/com.example.rorirezida", "https://example.org/a?b=c",
                     "mailto:someone@example.org"}));
  Strings handed;
  // The opener returns false, so openURL reports failure for any URL handed to it.
  app->setURLOpener([&](const std::string& url) {
    handed.push_back(url);
    return false;  // the host could not open it
  });
  // The filter refuses that scheme, so canOpenURL answers false. openURL still hands the URL to
  // the opener, as handed shows.
  app->setURLSchemeFilter([](std::string_view scheme) { return scheme != "cydia"; });
  EXPECT_FALSE(app->canOpenURL("cydia://"));
  EXPECT_FALSE(app->openURL("cydia://"));
  EXPECT_EQ(handed, Strings{"cydia://"});
}

TEST_F(ApplicationTest, StatusBarScreenAndDeviceComeFromTheDeviceProfile) {
  auto app = UIApplication::sharedApplication();
  // In portrait, the bar spans the 320-point width of the small phone profile at a height of 20.
  EXPECT_EQ(app->statusBarFrame(), CGRectMake(0, 0, 320, 20));
  app->setStatusBarHidden(true);
  EXPECT_EQ(app->statusBarFrame(), CGRectZero);
  // With the bar hidden, the application frame is the whole 320 by 568 screen.
  EXPECT_EQ(UIScreen::mainScreen()->applicationFrame(), CGRectMake(0, 0, 320, 568));
  app->setStatusBarHidden(false);
  app->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  // In landscape, the bar spans the screen's long side, 568.
  EXPECT_EQ(app->statusBarFrame(), CGRectMake(0, 0, 568, 20));
  // Hiding and showing each post one Will and Did frame pair. Rotation nests its frame pair inside
  // the orientation pair: WillOrientation, WillFrame, DidOrientation, DidFrame.
  EXPECT_EQ(posted_, (Strings{"UIApplicationWillChangeStatusBarFrameNotification",
                              "UIApplicationDidChangeStatusBarFrameNotification",
                              "UIApplicationWillChangeStatusBarFrameNotification",
                              "UIApplicationDidChangeStatusBarFrameNotification",
                              "UIApplicationWillChangeStatusBarOrientationNotification",
                              "UIApplicationWillChangeStatusBarFrameNotification",
                              "UIApplicationDidChangeStatusBarOrientationNotification",
                              "UIApplicationDidChangeStatusBarFrameNotification"}));

  // A copy of the phone profile, changed into a tablet, becomes current before the device and
  // screen are fetched.
  DeviceProfile pad = smallPhoneProfile();
  pad.model = "iPad";
  pad.screenWidth = 768;
  pad.screenHeight = 1024;
  pad.systemVersion = "7.1";
  DeviceProfile::setCurrent(pad);
  auto device = UIDevice::currentDevice();
  EXPECT_EQ(device->model(), "iPad");
  EXPECT_EQ(device->systemVersion(), "7.1");
  EXPECT_EQ(device->userInterfaceIdiom(), UserInterfaceIdiom::Pad);
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 768, 1024));
  EXPECT_EQ(UIScreen::mainScreen()->scale(), 2);

  posted_.clear();
  // Orientation changes post only between begin and end, so only the portrait change is recorded.
  device->setOrientation(UIDeviceOrientationLandscapeLeft);
  EXPECT_TRUE(posted_.empty()) << "only while notifications are generated";
  device->beginGeneratingDeviceOrientationNotifications();
  device->setOrientation(UIDeviceOrientationPortrait);
  device->endGeneratingDeviceOrientationNotifications();
  EXPECT_EQ(posted_, Strings{"UIDeviceOrientationDidChangeNotification"});
}

TEST_F(ApplicationTest, AFreshApplicationStartsWithAShownPortraitStatusBar) {
  auto app = UIApplication::sharedApplication();
  // Even with a landscape bar, hiding it gives the full portrait application frame.
  app->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  app->setStatusBarHidden(true);
  EXPECT_EQ(UIScreen::mainScreen()->applicationFrame(), CGRectMake(0, 0, 320, 568));

  // Resetting replaces the shared instance, so bar state does not carry over. The fresh
  // application frame starts below the 20-point bar: 568 - 20 = 548.
  UIApplication::resetForTesting();
  auto fresh = UIApplication::sharedApplication();
  EXPECT_FALSE(fresh->isStatusBarHidden());
  EXPECT_EQ(fresh->statusBarOrientation(), UIInterfaceOrientationPortrait);
  EXPECT_EQ(fresh->statusBarFrame(), CGRectMake(0, 0, 320, 20));
  EXPECT_EQ(UIScreen::mainScreen()->applicationFrame(), CGRectMake(0, 20, 320, 548));
}

// Records each delegate call with its button index, in the order the calls arrive.
class RecordingAlertDelegate : public UIAlertViewDelegate {
 public:
  Strings calls;
  void alertViewClickedButtonAtIndex(const std::shared_ptr<UIAlertView>&, int64_t i) override {
    calls.push_back("clicked " + std::to_string(i));
  }
  void alertViewWillDismissWithButtonIndex(const std::shared_ptr<UIAlertView>&,
                                           int64_t i) override {
    calls.push_back("willDismiss " + std::to_string(i));
  }
  void alertViewDidDismissWithButtonIndex(const std::shared_ptr<UIAlertView>&, int64_t i) override {
    calls.push_back("didDismiss " + std::to_string(i));
  }
};

TEST_F(ApplicationTest, AlertButtonsAreIndexedCancelFirstAndDismissalEndsOnTheRunLoop) {
  auto delegate = std::make_shared<RecordingAlertDelegate>();
  auto alert =
      std::make_shared<UIAlertView>("Kernwell", "Sure?", delegate, "TXT_NO", Strings{"TXT_YES"});
  // The cancel title takes index 0 and the other titles follow from 1.
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "TXT_YES");
  // An index past the buttons gives an empty title.
  EXPECT_EQ(alert->buttonTitleAtIndex(2), "");
  auto noCancel = std::make_shared<UIAlertView>("T", "M", nullptr, std::nullopt, Strings{"A", "B"});
  // Without a cancel button the index is -1, the other titles start at 0, and an added button
  // takes the next index, 2.
  EXPECT_EQ(noCancel->cancelButtonIndex(), -1);
  EXPECT_EQ(noCancel->addButtonWithTitle("C"), 2);
  EXPECT_FALSE(noCancel->pressButtonAtIndex(0)) << "not shown";

  // Showing keeps a strong reference, so the alert outlives the test's only pointer.
  alert->show();
  std::weak_ptr<UIAlertView> weak = alert;
  alert.reset();
  ASSERT_FALSE(weak.expired()) << "a shown alert is kept alive";
  // Buttons run 0 and 1, so index 2 is refused.
  EXPECT_FALSE(weak.lock()->pressButtonAtIndex(2));
  EXPECT_TRUE(weak.lock()->pressButtonAtIndex(1));
  // Once one button has been pressed, further presses are refused.
  EXPECT_FALSE(weak.lock()->pressButtonAtIndex(0)) << "already going";
  // The click and willDismiss calls happen at once. didDismiss waits for the run loop.
  EXPECT_EQ(delegate->calls, (Strings{"clicked 1", "willDismiss 1"}));
  // The alert leaves the visible list as soon as the button is pressed.
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
  // Moving time and pumping the main loop delivers didDismiss and releases the reference held
  // since show.
  clock_.advanceSeconds(1);
  RunLoop::main().pump();
  EXPECT_EQ(delegate->calls, (Strings{"clicked 1", "willDismiss 1", "didDismiss 1"}));
  EXPECT_TRUE(weak.expired()) << "released once dismissed";
}

TEST_F(ApplicationTest, BackgroundTasksExpireAfterTheBudgetSpentInTheBackgroundAndAtExit) {
  auto app = UIApplication::sharedApplication();
  app->launch();
  Strings expired;
  UIBackgroundTaskIdentifier second = UIBackgroundTaskInvalid;
  const UIBackgroundTaskIdentifier first =
      app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("first"); });
  // The second task's handler ends the third, whose own handler then is never called.
  UIBackgroundTaskIdentifier third = UIBackgroundTaskInvalid;
  second = app->beginBackgroundTaskWithExpirationHandler([&] {
    expired.push_back("second");
    app->endBackgroundTask(third);
  });
  third = app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("third"); });
  const UIBackgroundTaskIdentifier ended =
      app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("ended"); });
  EXPECT_NE(first, UIBackgroundTaskInvalid);
  EXPECT_NE(first, second);
  app->endBackgroundTask(ended);
  app->endBackgroundTask(ended);  // twice, and an unknown one: ignored
  app->endBackgroundTask(9999);
  // Four tasks began and one ended. The second end and the unknown identifier change nothing,
  // leaving 3.
  EXPECT_EQ(app->runningBackgroundTaskCount(), 3u);

  auto wait = [&](double seconds) {
    clock_.advanceSeconds(seconds);
    RunLoop::main().pump();
  };
  // Time in the foreground does not count toward the budget.
  wait(kUIBackgroundTaskBudgetSeconds + 1);  // in the foreground nothing expires
  app->enterBackground();
  wait(kUIBackgroundTaskBudgetSeconds - 1);
  app->enterForeground();
  // Each stay lasts budget - 1 seconds. Together they exceed the budget, but the count restarts on
  // entering the background, so nothing expires yet.
  app->enterBackground();  // a new stay in the background counts afresh
  wait(kUIBackgroundTaskBudgetSeconds - 1);
  EXPECT_TRUE(expired.empty());
  wait(1);
  // The last second reaches the budget. Handlers run in creation order, and the second ends the
  // third, so the third's handler never runs.
  EXPECT_EQ(expired, (Strings{"first", "second"}));
  EXPECT_EQ(app->runningBackgroundTaskCount(), 0u);

  // Termination gives what still runs its time, then expires it.
  app->enterForeground();
  app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("at exit"); });
  // terminate turns the main run loop while it waits. This queued block advances time by the
  // termination allowance, so the open task expires during the call.
  RunLoop::main().perform([&] { clock_.advanceSeconds(kUIBackgroundTaskTerminationSeconds); });
  app->terminate();
  EXPECT_EQ(expired, (Strings{"first", "second", "at exit"}));
  EXPECT_EQ(app->runningBackgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, ImagesByNameComeFromTheBundlePreferringTheSharperOne) {
  // Images are written under the fixture's root directory and the bundle path then points there.
  std::filesystem::path bundle = root() / "Bundle";
  std::filesystem::create_directories(bundle);
  // Writes a solid RGBA image of w by h pixels, 4 bytes each. The ASSERTs return only from the
  // lambda.
  auto writePng = [&](const std::string& name, uint32_t w, uint32_t h) {
    auto image = UIImage::imageWithPixels(w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0x7f));
    ASSERT_TRUE(image);
    auto bytes = UIImagePNGRepresentation(*image);
    ASSERT_TRUE(bytes);
    std::ofstream(bundle / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  };
  writePng("search.png", 30, 30);
  writePng("char_S.png", 30, 30);
  writePng("char_S@2x.png", 60, 60);
  // The file has a .png name but does not hold PNG data.
  std::ofstream(bundle / "broken.png") << "not a png at all, but long enough to read";
  MainBundle::setBundlePath(bundle);

  // A name without an extension finds the .png file at scale 1.
  auto search = UIImage::imageNamed("search");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->size(), (CGSize{30, 30}));
  EXPECT_EQ(search->scale(), 1);
  // The @2x file is preferred. 60 pixels at scale 2 give a 30-point size, and the pixel buffer
  // holds 60 * 60 * 4 bytes.
  auto sharp = UIImage::imageNamed("char_S.png");
  ASSERT_TRUE(sharp);
  EXPECT_EQ(sharp->scale(), 2);
  EXPECT_EQ(sharp->size(), (CGSize{30, 30}));
  EXPECT_EQ(sharp->pixelWidth(), 60u);
  EXPECT_EQ(sharp->pixels().size(), 60u * 60 * 4);
  // A missing file, non-PNG data, a path with ".." or "/", and an empty name all give null.
  for (const char* bad : {"missing", "broken", "../Bundle/search", "", "a/b"}) {
    EXPECT_EQ(UIImage::imageNamed(bad), nullptr) << bad;
  }
}

TEST(UIKitClassesTest, UIKitClassesAreFoundByNameWithTheirChains) {
  registerUIKitClasses();
  // A second registration must leave the registry as the first one did.
  registerUIKitClasses();  // twice is harmless
  struct Case {
    const char* name;
    Strings chain;
  };
  const Case cases[] = {
      {"UITableView", {"UITableView", "UIScrollView", "UIView", "UIResponder"}},
      {"UISwitch", {"UISwitch", "UIControl", "UIView", "UIResponder"}},
      {"UITableViewController", {"UITableViewController", "UIViewController", "UIResponder"}},
      {"UIPanGestureRecognizer", {"UIPanGestureRecognizer", "UIGestureRecognizer"}},
  };
  for (const auto& c : cases) {
    Strings chain;
    // Follows superclass() until null. For UIResponder it gives null here, while superclassName
    // below still reads NSObject.
    for (const Class* cls = ClassRegistry::classNamed(c.name); cls; cls = cls->superclass()) {
      chain.push_back(cls->name());
    }
    EXPECT_EQ(chain, c.chain) << c.name;
  }
  EXPECT_EQ(ClassRegistry::classNamed("UIResponder")->superclassName(), "NSObject");
  // create builds an instance of the named class as the requested type, keeping its own class
  // name.
  auto label = ClassRegistry::classNamed("UILabel")->create<UIView>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->className(), "UILabel");
  EXPECT_TRUE(ClassRegistry::classNamed("UITableViewController")
                  ->conformsToProtocol("UITableViewDataSource"));
  auto nav = ClassRegistry::classNamed("UINavigationController")->create<UIViewController>();
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->className(), "UINavigationController");
}

}  // namespace
}  // namespace kw::testing

namespace kw::testing {
namespace {

TEST_F(ApplicationTest, BackgroundTasksRunUntilEndedAndExpireWhenTheApplicationTerminates) {
  auto app = UIApplication::sharedApplication();
  EXPECT_TRUE(UIDevice::currentDevice()->isMultitaskingSupported());
  Strings expired;
  auto ended = app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("ended"); });
  UIBackgroundTaskIdentifier running = UIBackgroundTaskInvalid;
  // The handler ends its own task through the identifier captured by reference.
  running = app->beginBackgroundTaskWithExpirationHandler([&] {
    expired.push_back("running");
    app->endBackgroundTask(running);  // a handler ends its own task
  });
  EXPECT_NE(ended, UIBackgroundTaskInvalid);
  EXPECT_NE(ended, running);
  // Both tasks are counted before either ends.
  EXPECT_EQ(app->runningBackgroundTaskCount(), 2u);
  app->endBackgroundTask(ended);
  app->endBackgroundTask(ended);  // ending twice changes nothing
  // Ending the invalid identifier is ignored, so only the second end matters.
  app->endBackgroundTask(UIBackgroundTaskInvalid);
  EXPECT_EQ(app->runningBackgroundTaskCount(), 1u);

  // The task is given its time: the run loop turns meanwhile, and the handler is called only
  // once that time is up.
  app->launch();
  // The outer block runs on a turn inside terminate and leaves one second of the allowance. The
  // inner block runs on a later turn, checks that nothing has expired, then spends the last
  // second, after which the handler runs.
  RunLoop::main().perform([&] {
    clock_.advanceSeconds(kUIBackgroundTaskTerminationSeconds - 1);
    RunLoop::main().perform([&] {
      EXPECT_TRUE(expired.empty()) << "still within its time";
      clock_.advanceSeconds(1);
    });
  });
  app->terminate();
  // Only the task still open expires. The ended task's handler never runs.
  EXPECT_EQ(expired, (Strings{"running"}));
  EXPECT_EQ(app->runningBackgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, TerminationWaitsForTasksThatEndThroughTheRunLoop) {
  auto app = UIApplication::sharedApplication();
  app->launch();
  Strings expired;
  // Two tasks whose work ends on the main run loop, as an upload's answer arrives there: one
  // already queued, one made while the application terminates.
  const UIBackgroundTaskIdentifier upload =
      app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("upload"); });
  // Queued before terminate, so ending the task depends on terminate turning the run loop.
  RunLoop::main().perform([&] { app->endBackgroundTask(upload); });
  // The observer begins a task during terminate itself and queues its end.
  auto observer = NotificationCenter::defaultCenter().addObserver(
      std::string(UIApplicationWillTerminateNotification), nullptr, [&](const Notification&) {
        const UIBackgroundTaskIdentifier last =
            app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back("last"); });
        // last is captured by value because the observer's local is gone by the time the queued
        // block runs.
        RunLoop::main().perform([&app, last] { app->endBackgroundTask(last); });
      });
  app->terminate();
  NotificationCenter::defaultCenter().removeObserver(observer);
  // The clock never moved, so both tasks end through the run loop within their time and neither
  // handler runs.
  EXPECT_TRUE(expired.empty()) << "both ended by their own work";
  EXPECT_EQ(app->runningBackgroundTaskCount(), 0u);
  EXPECT_TRUE(app->isTerminated());
}

}  // namespace
}  // namespace kw::testing
