// The advertising identifier found by name, and the automatic activity events pushed by the
// view controllers' appearance hooks of the headless UIKit.
#include "tagmanager/datalayer/TAGAutoEventTracking.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/ClassRegistry.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/FakeAdIdentifierManager.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIWindow.h"
#include "tagmanager/functions/TAGActualAdIdAccess.h"
#include "tagmanager/functions/TAGAdIdAccess.h"
#include "tagmanager/functions/TAGAdvertiserId.h"
#include "tagmanager/tests/TAGFunctionTestSupport.h"

namespace {

using kw::testing::FakeAdIdentifierManager;
using Strings = std::vector<std::string>;

// The same text is given to the fake manager and expected back unchanged from the access class and
// from each macro.
constexpr const char* kIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

struct Answers {
  std::string id;
  bool tracking;
  std::string adi, aid, awid, ate;
};

// This gathers every route by which the identifier and the flag reach tag code: the access class
// directly, and four macros run through tagtest::run and turned to text.
Answers answers() {
  TAGAdvertiserId adi;
  TAGAdvertiserIdFixed aid;
  TAGMobileAdwordsUniqueIdMacro awid;
  TAGAdvertisingTrackingEnabledMacro ate;
  return {TAGAdIdAccess::retrieveId(),         TAGAdIdAccess::retrieveTrackingFlag(),
          tagtest::textOf(tagtest::run(adi)),  tagtest::textOf(tagtest::run(aid)),
          tagtest::textOf(tagtest::run(awid)), tagtest::textOf(tagtest::run(ate))};
}

// Each test starts with an empty class registry (the harness resets it).
TEST(TAGAdIdAccessTest, AnswersThroughTheConformingAccessClassOnly) {
  // No platform manager: the access class answers "" and false.
  registerTagManagerClasses();
  // The load hooks run while no manager is registered, so the access class holds none.
  kw::ClassRegistry::runLoadHooks();
  Answers none = answers();
  EXPECT_EQ(none.id, "");
  EXPECT_FALSE(none.tracking);
  // With no identifier, the adi macro gives its default text, and ate renders the false flag as
  // "false".
  EXPECT_EQ(none.adi, "<default>");
  EXPECT_EQ(none.ate, "false");

  // A manager: the access class reads it.
  auto manager = FakeAdIdentifierManager::registerShared(kIdentifier, true);
  // A manager registered after the load hooks is found only when load is called again.
  TAGActualAdIdAccess::load();
  Answers some = answers();
  EXPECT_EQ(some.id, kIdentifier);
  EXPECT_TRUE(some.tracking);
  EXPECT_EQ(some.adi, kIdentifier);
  EXPECT_EQ(some.aid, kIdentifier);
  EXPECT_EQ(some.awid, kIdentifier);
  EXPECT_EQ(some.ate, "true");
  // An empty identifier makes adi fall back to its default, the same as having no manager.
  manager->set("", false);
  EXPECT_EQ(answers().adi, "<default>") << "an empty identifier is no value";
}

TEST(TAGAdIdAccessTest, AnAccessClassThatDoesNotDeclareTheProtocolIsIgnored) {
  auto manager = FakeAdIdentifierManager::registerShared(kIdentifier, true);
  // A "TAGActualAdIdAccess" that answers but declares no protocol.
  FakeAdIdentifierManager::registerAccessClass(manager);
  registerTagManagerClasses();  // its own "TAGActualAdIdAccess" finds the name taken
  kw::ClassRegistry::runLoadHooks();
  // The impostor does answer with the identifier, so the empty answers below come from
  // TAGAdIdAccess rejecting a class without the protocol, not from a missing manager.
  EXPECT_NE(kw::ClassRegistry::classNamed("TAGActualAdIdAccess")
                ->classObject<TAGAdIdAccessing>()
                ->retrieveId(),
            "");
  EXPECT_EQ(TAGAdIdAccess::retrieveId(), "");
  EXPECT_FALSE(TAGAdIdAccess::retrieveTrackingFlag());
  EXPECT_EQ(TAGAdIdAccess::accessClass(), nullptr);
}

TEST(TAGAdIdAccessTest, WithoutTheAccessClassTheAnswersAreEmpty) {
  // Nothing is registered in this test, so load finds no class named TAGActualAdIdAccess.
  TAGAdIdAccess::load();
  EXPECT_EQ(TAGAdIdAccess::retrieveId(), "");
  EXPECT_FALSE(TAGAdIdAccess::retrieveTrackingFlag());
}

// --- automatic events -----------------------------------------------------------------------

// A controller of the application with its own appearance overrides, which call the base.
class ScreenController : public kw::UIViewController {
 public:
  ScreenController(std::string className, std::string title, std::shared_ptr<Strings> calls)
      : className_(std::move(className)), calls_(std::move(calls)) {
    // An empty title is left unset, so the detail screen's events carry '' as the screen name.
    if (!title.empty()) setTitle(std::move(title));
  }
  std::string className() const override { return className_; }
  void viewDidAppear(bool animated) override {
    calls_->push_back(className_ + " appeared");
    UIViewController::viewDidAppear(animated);
  }
  void viewDidDisappear(bool animated) override {
    calls_->push_back(className_ + " disappeared");
    UIViewController::viewDidDisappear(animated);
  }

 private:
  const std::string className_;
  const std::shared_ptr<Strings> calls_;
};

class TAGAutoEventTrackingTest : public ::testing::Test {
 protected:
  // The data layer and its listener are in place before the window becomes key. The basket's first
  // appearance therefore happens while the mask is still 0 and pushes nothing, and settle lets it
  // finish.
  void SetUp() override {
    kw::UIApplication::resetForTesting();
    registerTagManagerClasses();
    kw::ClassRegistry::runLoadHooks();
    dataLayer = TAGDataLayer::init();
    dataLayer->registerListener(heard);
    TAGAutoEventTracking::setTAGDataLayer(dataLayer);
    window = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 568));
    nav = std::make_shared<kw::UINavigationController>(basket);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    settle();
  }
  void TearDown() override {
    window.reset();
    kw::UIApplication::resetForTesting();
  }

  // This moves the manual clock on one second and then pumps the main run loop, so the animated
  // push or pop and the appearance callbacks it causes have run before the test looks.
  void settle() {
    clock.advanceSeconds(1);
    kw::RunLoop::main().pump();
  }
  // Pushes the untitled detail screen and pops back.
  void pushAndPop() {
    nav->pushViewController(detail, true);
    settle();
    nav->popViewControllerAnimated(true);
    settle();
  }
  // The events pushed since the last call, as "event class 'screen'".
  Strings newEvents() {
    Strings events;
    const std::vector<kw::Value> updates = heard->updates();
    // `seen` counts the updates already returned, so each call yields only the new ones. Each
    // update is read as having "event" and the two "duz" names as strings.
    for (size_t i = seen; i < updates.size(); ++i) {
      const kw::Value& update = updates[i];
      events.push_back(*update["event"].asString() + " " +
                       *update["duz"]["activity_class_name"].asString() + " '" +
                       *update["duz"]["activity_screen_name"].asString() + "'");
    }
    seen = updates.size();
    return events;
  }

  kw::ScopedManualClock clock;
  std::shared_ptr<Strings> calls = std::make_shared<Strings>();
  std::shared_ptr<ScreenController> basket =
      std::make_shared<ScreenController>("BasketController", "Basket", calls);
  std::shared_ptr<ScreenController> detail =
      std::make_shared<ScreenController>("DetailController", "", calls);
  std::shared_ptr<tagtest::RecordingListener> heard =
      std::make_shared<tagtest::RecordingListener>();
  std::shared_ptr<TAGDataLayer> dataLayer;
  std::shared_ptr<kw::UIWindow> window;
  std::shared_ptr<kw::UINavigationController> nav;
  size_t seen = 0;
};

TEST_F(TAGAutoEventTrackingTest, MaskThreeReportsEveryAppearanceAndDisappearance) {
  EXPECT_EQ(TAGAutoEventTracking::TAGautoEventMask(), 0u) << "off until the application asks";
  EXPECT_TRUE(newEvents().empty());
  // This drops the basket's appearance from SetUp, so only the push and pop below are counted.
  calls->clear();
  // Mask 3 sets both bits, so ends and starts are both pushed. A push ends the basket before
  // starting the detail, and a pop does the reverse.
  TAGAutoEventTracking::setTAGAutoEventMask(3);
  pushAndPop();
  EXPECT_EQ(newEvents(), (Strings{"duz.activity_ended BasketController 'Basket'",
                                  "duz.activity_started DetailController ''",
                                  "duz.activity_ended DetailController ''",
                                  "duz.activity_started BasketController 'Basket'"}));
  EXPECT_EQ(*calls, (Strings{"BasketController disappeared", "DetailController appeared",
                             "DetailController disappeared", "BasketController appeared"}))
      << "the controllers' own overrides ran";
}

TEST_F(TAGAutoEventTrackingTest, MaskZeroPushesNothingAndTheOverridesStillRun) {
  // Clearing here leaves exactly the four override calls of one push and pop.
  calls->clear();
  pushAndPop();
  EXPECT_TRUE(newEvents().empty());
  EXPECT_EQ(calls->size(), 4u);
  // One bit alone: only appearances.
  TAGAutoEventTracking::setTAGAutoEventMask(TAGAutoEventTracking::kActivityStarted);
  pushAndPop();
  EXPECT_EQ(newEvents(), (Strings{"duz.activity_started DetailController ''",
                                  "duz.activity_started BasketController 'Basket'"}));
  // Without a data layer nothing is pushed.
  TAGAutoEventTracking::setTAGDataLayer(nullptr);
  // With the data layer detached, the hooks still run but have nowhere to push.
  pushAndPop();
  EXPECT_TRUE(newEvents().empty());
}

TEST_F(TAGAutoEventTrackingTest, TheHooksAreInstalledOnce) {
  // Further registrations and load passes add no second push per appearance.
  registerTagManagerClasses();
  kw::ClassRegistry::runLoadHooks();
  // This is a third chance to install the hooks. Four events for one push and pop means one event
  // per appearance change, not duplicates.
  TAGAutoEventTracking::load();
  TAGAutoEventTracking::setTAGAutoEventMask(3);
  pushAndPop();
  EXPECT_EQ(newEvents().size(), 4u);
}

}  // namespace
