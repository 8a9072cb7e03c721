// The signal collector and its utilities: class chains and the view walk, time-zone offsets set
// through ICU, screen pixels, identity facts before and after OS 6, the record's layout, and the
// collector's text reaching the request parameters as one key.
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AdsTestSupport.h"
#include "ads/core/device/GADDevice.h"
#include "ads/core/public/GADRequest.h"
#include "ads/core/signals/GADGestureUtil.h"
#include "ads/core/signals/GADSignals.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/net/NetworkReachability.h"
#include "platform/testing/DeviceRootTest.h"
#include "platform/testing/ScopedBundle.h"
#include "platform/text/Base64.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitClasses.h"
#include "platform/uikit/UIWindow.h"

namespace {

// A view of a class the application registered, with a long chain above it.
class BannerContainerView final : public kw::UIView {
 public:
  using UIView::UIView;
  // The registry entries added by registerLongChain give this name two ancestors above UIView, so
  // its colon-joined chain runs past the 128-character cut that the walk applies.
  std::string className() const override {
    return "ApplicationBannerContainerViewWithAVeryLongName";
  }
};

// Registers the stock UIKit classes first, then child and parent, so the chain resolves to
// ApplicationBannerContainer… : ApplicationBaseContainer… : UIView and on through UIView's own
// ancestors.
void registerLongChain() {
  kw::registerUIKitClasses();
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("ApplicationBannerContainerViewWithAVeryLongName")
          .superclass("ApplicationBaseContainerViewWithAnEvenLongerNameThanItsChild"));
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("ApplicationBaseContainerViewWithAnEvenLongerNameThanItsChild")
          .superclass("UIView"));
}

// Restores ICU's default zone after a test that sets it.
class ScopedTimeZone {
 public:
  // createDefault hands back a copy the caller owns, kept in saved_; adoptDefault takes ownership
  // of the new zone, so nothing here frees it.
  explicit ScopedTimeZone(const char* id) : saved_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
  }
  // Hands the saved copy back to ICU, which takes ownership; release() keeps the unique_ptr from
  // deleting it a second time.
  ~ScopedTimeZone() { icu::TimeZone::adoptDefault(saved_.release()); }

 private:
  std::unique_ptr<icu::TimeZone> saved_;
};

class GADSignalsTest : public kw::testing::DeviceRootTest {
 protected:
  // Each test starts with the long chain registered, tracking allowed for the advertising
  // identifier, and reachability reporting only the reachable flag, which the pixel and record
  // tests read back.
  void SetUp() override {
    DeviceRootTest::SetUp();
    registerLongChain();
    ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
  }
  void TearDown() override {
    // Tracking is set back to allowed here because the identity test turns it off before it ends.
    ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, true);
    DeviceRootTest::TearDown();
  }

  // A key window: a visible container with a label, a hidden container whose visible child
  // stays unseen, and a long-chained view with a child.
  std::shared_ptr<kw::UIWindow> showWindow() {
    // Geometry worked for the walk: the container's child sits at window origin (10+5, 20+5); the
    // hidden container and its visible child are left out, so five views are recorded in all.
    auto window = std::make_shared<kw::UIWindow>(kw::CGRectMake(0, 0, 320, 480));
    auto container = std::make_shared<kw::UIView>(kw::CGRectMake(10, 20, 100, 50));
    container->addSubview(std::make_shared<kw::UIView>(kw::CGRectMake(5, 5, 10, 10)));
    auto hidden = std::make_shared<kw::UIView>(kw::CGRectMake(0, 100, 320, 50));
    hidden->setHidden(true);
    hidden->addSubview(std::make_shared<kw::UIView>(kw::CGRectMake(0, 0, 20, 20)));
    auto banner = std::make_shared<BannerContainerView>(kw::CGRectMake(0, 430, 320, 50));
    banner->addSubview(std::make_shared<kw::UIView>(kw::CGRectMake(1, 1, 2, 2)));
    window->addSubview(container);
    window->addSubview(hidden);
    window->addSubview(banner);
    window->makeKeyAndVisible();
    return window;
  }
};

TEST_F(GADSignalsTest, ClassChainsAndTheViewWalk) {
  // A null view gives an empty chain; otherwise names are joined by colons and the whole text is
  // cut to the given length, so 6 keeps exactly "UIView".
  EXPECT_EQ(GADGestureUtil::viewInheritenceHierarchy(nullptr, 128), "");
  kw::UIView plain;
  EXPECT_EQ(GADGestureUtil::viewInheritenceHierarchy(&plain, 128), "UIView:UIResponder:NSObject");
  EXPECT_EQ(GADGestureUtil::viewInheritenceHierarchy(&plain, 6), "UIView");
  BannerContainerView banner;
  const std::string full = GADGestureUtil::viewInheritenceHierarchy(&banner, 1000);
  ASSERT_GT(full.size(), 128u);
  // The cut is a plain prefix of the full chain, not a cut at a colon, so a class name may end
  // part-way through.
  EXPECT_EQ(GADGestureUtil::viewInheritenceHierarchy(&banner, 128), full.substr(0, 128));

  auto window = showWindow();
  auto names = [](const kw::Array& records) {
    std::vector<std::string> list;
    for (const kw::Value& record : records) list.push_back(*record["ViewName"].asString());
    return list;
  };
  const std::string view = "UIView:UIResponder:NSObject";
  const std::string bannerChain = full.substr(0, 128);
  // An empty stop name never matches, so the walk visits views depth-first: window, container, its
  // child, banner, the banner's child, with the hidden branch skipped.
  const kw::Array all = GADGestureWalkViews("");
  EXPECT_EQ(names(all), (std::vector<std::string>{"UIWindow:UIView:UIResponder:NSObject", view,
                                                  view, bannerChain, view}));
  // The container's child: its origin in the window, its own size.
  EXPECT_EQ(all[2], kw::Value(kw::dict(
                        {{"ViewName", view}, {"x", 15.0}, {"y", 25.0}, {"w", 10.0}, {"h", 10.0}})));
  // A view whose chain is the stop name is recorded, its subviews not.
  EXPECT_EQ(
      names(GADGestureWalkViews(bannerChain)),
      (std::vector<std::string>{"UIWindow:UIView:UIResponder:NSObject", view, view, bannerChain}));
  window->setHidden(true);
}

TEST_F(GADSignalsTest, TimeZoneOffsetsSetThroughICU) {
  const std::pair<const char*, int64_t> zones[] = {
      {"UTC", 1440},
      {"Asia/Kolkata", 1770},
      {"Etc/GMT+8", 960},
      {"Pacific/Kiritimati", 2280},
      {"Asia/Kathmandu", 1785},
  };
  // Offsets are minutes east of UTC plus 1440: Kolkata is 1440+330, Etc/GMT+8 (eight hours west)
  // is 1440−480, Kiritimati 1440+840, Kathmandu 1440+345.
  for (const auto& [zone, offset] : zones) {
    SCOPED_TRACE(zone);
    ScopedTimeZone scoped(zone);
    EXPECT_EQ(GADGestureTimeZoneOffset(), offset);
  }
}

TEST_F(GADSignalsTest, ScreenPixelsReachabilityAndStrings) {
  kw::DeviceProfile profile;
  profile.screenWidth = 320.7;
  profile.screenHeight = 568;
  profile.screenScale = 2;
  kw::DeviceProfile::setCurrent(profile);
  // Pixels are points times scale, truncated: 320.7×2 = 641.4 gives 641, and 568×2 gives 1136.
  EXPECT_EQ(GADGestureScreenPixelSize(), (std::pair<int32_t, int32_t>{641, 1136}));
  profile.screenWidth = -3;
  kw::DeviceProfile::setCurrent(profile);
  // A negative width yields 0 pixels rather than a negative count.
  EXPECT_EQ(GADGestureScreenPixelSize().first, 0);

  // The starting value is only there to show it is overwritten with the current flags; a null
  // out-pointer makes the call return false.
  kw::ReachabilityFlags flags = 0xdead;
  EXPECT_TRUE(GADGestureReachabilityFlags(&flags));
  EXPECT_EQ(flags, kw::kReachabilityFlagsReachable);
  EXPECT_FALSE(GADGestureReachabilityFlags(nullptr));

  bool needsFree = true;
  const std::string text = "caf\xc3\xa9";
  // Valid UTF-8 is handed back without a new allocation, so needsFree is cleared; a null string
  // gives a null result.
  EXPECT_STREQ(GADGestureCopyUTF8String(&text, &needsFree), "caf\xc3\xa9");
  EXPECT_FALSE(needsFree);
  EXPECT_EQ(GADGestureCopyUTF8String(nullptr, &needsFree), nullptr);
}

TEST_F(GADSignalsTest, IdentityFactsBeforeAndAfterOS6) {
  kw::testing::ScopedBundle bundle;
  GADGestureIdUtil::resetForTesting();
  kw::DeviceProfile profile;
  profile.systemVersion = "5.1.1";
  kw::DeviceProfile::setCurrent(profile);
  // The instance is created after the profile is set and is the same object on every call, so the
  // later OS change is read live rather than fixed at creation.
  GADGestureIdUtil& identity = GADGestureIdUtil::sharedInstance();
  EXPECT_EQ(&GADGestureIdUtil::sharedInstance(), &identity);
  int32_t major = 0, minor = 0, bug = 0;
  GADGestureIdUtil::getOSMajor(&major, &minor, &bug);
  EXPECT_EQ((std::tuple{major, minor, bug}), (std::tuple{5, 1, 1}));
  EXPECT_TRUE(GADGestureIdUtil::isOSAtLeastMajor(5, 1, 1));
  EXPECT_FALSE(GADGestureIdUtil::isOSAtLeastMajor(6, 0, 0));
  // Before OS 6: a stored UUID, made by the first call.
  EXPECT_FALSE(identity.userDefaults().stringForKey("madAppId"));
  // Before OS 6 the first call makes a 36-character UUID and stores it under "madAppId"; later
  // calls return the stored value, with identifier type 1.
  const std::string first = identity.deviceIdentifier();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(identity.userDefaults().stringForKey("madAppId"), first);
  EXPECT_EQ(identity.deviceIdentifier(), first);
  EXPECT_EQ(identity.deviceIdentifierType(), 1);
  EXPECT_FALSE(identity.deviceOptedOut());

  // From OS 6: the advertising identifier, whatever the tracking setting.
  profile.systemVersion = "8.0";
  kw::DeviceProfile::setCurrent(profile);
  ads_testing::identifierManager().set(ads_testing::kAdvertisingIdentifier, false);
  // From OS 6 the advertising identifier is returned even with tracking turned off, and that
  // setting surfaces only as deviceOptedOut and type 4.
  EXPECT_EQ(identity.deviceIdentifier(), ads_testing::kAdvertisingIdentifier);
  EXPECT_EQ(identity.deviceIdentifierType(), 4);
  EXPECT_TRUE(identity.deviceOptedOut());
}

TEST_F(GADSignalsTest, TheRecordIsFixedForAFixedDeviceAndCountsTouches) {
  ScopedTimeZone zone("Asia/Kolkata");
  kw::DeviceProfile profile;
  profile.screenWidth = 320;
  profile.screenHeight = 568;
  profile.screenScale = 2;
  kw::DeviceProfile::setCurrent(profile);
  auto window = showWindow();
  GADSignalsPrepareWithVersion("v1");
  GADSignalsRecordTouch(10, 20, 30);
  // Multi-byte fields are big-endian: the offset takes two bytes (0x06ea = 1770), and pixels 640 =
  // 0x280 and 1136 = 0x470 take four each; the version text carries a one-byte length.
  const kw::Data expected = {
      1,                       // record version
      2,    'v',  '1',         // library version
      0x06, 0xea,              // 1770: UTC+5:30
      0,    0,    0x02, 0x80,  // 640 pixels
      0,    0,    0x04, 0x70,  // 1136 pixels
      0,    0,    0,    2,     // reachable
      0,    0,    0,    1,     // one touch
      0,    0,    0,    5,     // five visible views
  };
  EXPECT_EQ(GADSignalsRecord(""), expected);
  std::string parameter;
  ASSERT_TRUE(GADSignalsRequestParameter(parameter));
  // The request parameter is the same record in URL-safe Base64 behind "ms=", and a second call
  // gives identical text.
  EXPECT_EQ(parameter, "ms=" + kw::base64URLEncode(expected));
  std::string again;
  ASSERT_TRUE(GADSignalsRequestParameter(again));
  EXPECT_EQ(again, parameter);

  // A click binds the record to its "ai" value; an empty one gives nothing.
  std::string click;
  EXPECT_FALSE(GADSignalsClickParameter("", click));
  ASSERT_TRUE(GADSignalsClickParameter("ai-1", click));
  kw::Data bound = expected;
  // The click form appends a two-byte length (0, 4) and the four bytes of "ai-1" to the unchanged
  // record.
  for (int byte : {0, 4, int{'a'}, int{'i'}, int{'-'}, int{'1'}}) {
    bound.push_back(static_cast<uint8_t>(byte));
  }
  EXPECT_EQ(click, "ms=" + kw::base64URLEncode(bound));
  window->setHidden(true);
}

TEST_F(GADSignalsTest, TheCollectorsTextReachesTheRequestAsOneKey) {
  GADDevice::currentDevice().setNetwork(GADNetwork::make());
  auto request = GADRequest::request();
  const kw::Dictionary parameters = request->parameters();
  ASSERT_TRUE(parameters.contains("ms"));
  const std::string* value = parameters.at("ms").asString();
  ASSERT_NE(value, nullptr);
  // The stored value drops the "ms=" prefix that GADSignalsRequestParameter adds; the network is
  // set beforehand so the request's parameter build has a network to read.
  EXPECT_EQ(*value, kw::base64URLEncode(GADSignalsRecord("")));
  // Nothing else of the collector: no other key carries the record.
  for (const auto& [key, entry] : parameters) {
    if (key != "ms") {
      EXPECT_NE(entry, parameters.at("ms")) << key;
    }
  }
}

}  // namespace
