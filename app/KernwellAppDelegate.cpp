/*
 * Application delegate that, at launch, sets up analytics and crash reporting, builds the tab
 * interface from the stored tab order and places an ad banner under the first tab's navigation
 * bar. The window must exist before the tabs, and the tabs before the banner, which reads the
 * first tab's bar height and uses the tab bar controller as root. Tab order and selected tab are
 * read from user defaults at launch and written back from the tab-bar delegate callbacks. The
 * banner callbacks set networkError_ only when an ad failed for network reasons while no internet
 * connection is reachable.
 */
#include "app/KernwellAppDelegate.h"

#include <algorithm>
#include <cmath>

#include "ads/core/device/GADApplication.h"
#include "ads/creative/GADCreativeRuntime.h"
#include "ads/mediation/GADMediationClassesRegistration.h"
#include "analytics/GAI.h"
#include "analytics/GAILogger.h"
#include "analytics/GAITracker.h"
#include "app/cydget/CydgetViewController.h"
#include "app/swapmode/SwapModeViewController.h"
#include "app/tweakmode/TweakModeViewController.h"
#include "app/web/BrowserWebViewController.h"
#include "app/web/InfoViewController.h"
#include "app/web/Reachability.h"
#include "crashreporter/Durodezazar.h"
#include "crashreporter/Veruvi.h"
#include "fontengine/DataProvider.h"
#include "fontengine/Utilities.h"
#include "platform/device/UserDefaults.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "tagmanager/functions/TAGActualAdIdAccess.h"

namespace {

// Tags 1 through 5, one per tab that makeTab knows.
const std::vector<int64_t> kDefaultTabOrder = {1, 2, 3, 4, 5};
// A stored order must hold exactly this many entries to be used.
constexpr size_t kTabCount = 5;

// The banner keeps to the middle of the screen and to the top of the content when the
// screen's size changes: flexible left, right and top margins.
constexpr uint64_t kBannerAutoresizingMask = kw::UIViewAutoresizingFlexibleLeftMargin |
                                             kw::UIViewAutoresizingFlexibleRightMargin |
                                             kw::UIViewAutoresizingFlexibleTopMargin;

GADAdSize deviceBannerSize() {
  // A device model starting with "iPad" gets the leaderboard size, any other the standard banner.
  return kw::UIDevice::currentDevice()->model().starts_with("iPad") ? kGADAdSizeLeaderboard
                                                                    : kGADAdSizeBanner;
}

std::shared_ptr<GADRequest> anchorBannerRequest() {
  auto request = GADRequest::request();
  request->setTestDevices(
      {kGADSimulatorID, "2f7a9c1e4b6d8053a1e7c9b2d4f60a8e", "e41b8d2c7a9f0356b2d8e1c4a7f93b06",
       "5e0c7b2a9d41f8e36a0b5c7d2e9f14a8b6c3d0e2", "c93e1a7f0b28d46e5a1c9f3b7e20d8a4f6b1c5e9"});
  return request;
}

bool isTabTag(int64_t tag) {
  // True for the tags 1 through 5 that makeTab builds.
  return tag >= 1 && tag <= static_cast<int64_t>(kTabCount);
}

std::vector<int64_t> tabOrderOfKnownTags(const kw::Value& stored) {
  // A stored [9, 8, 7, 6, 5] is kept, since 5 names a tab; makeTabs later drops the four unknown
  // tags.
  std::vector<int64_t> order = KernwellAppDelegate::tabOrderFromStoredValue(stored);
  // A stored order that names no tab at all would leave the application without a screen
  // (and the banner without a navigation bar to sit below): start from the default then.
  if (std::none_of(order.begin(), order.end(), isTabTag)) return kDefaultTabOrder;
  return order;
}

}  // namespace

KernwellAppDelegate::~KernwellAppDelegate() {
  // Detaches this object from the banner and the tab bar, which were given it as their delegate.
  if (anchorBannerView_) anchorBannerView_->setDelegate(nullptr);
  if (tabBarController_) tabBarController_->setDelegate(nullptr);
}

bool KernwellAppDelegate::applicationDidFinishLaunchingWithOptions(
    const std::shared_ptr<kw::UIApplication>&, const kw::Dictionary&) {
  // Analytics are set up before any tab is built, so the default tracker exists when the tabs are
  // made.
  configureAnalytics();
  Veruvi::with({Durodezazar::sharedInstance()});
  // The window must exist before buildTabs, which makes the tab bar controller its root.
  mainWindow_ = std::make_shared<kw::UIWindow>(kw::UIScreen::mainScreen()->bounds());
  // Only creates the font engine's singletons: the catalogue loads the state and the lists,
  // the utilities create the data folders.
  DataProvider::dataProvider();
  Utilities::utilities();
  FontsInstallerManager::fontsInstallerManager();
  buildTabs();
  // Runs after buildTabs: the banner's position reads the first tab's navigation bar, and its root
  // view controller is the tab bar controller.
  loadAnchorBannerView();
  // Added to the tab bar controller's view, so the banner stays over every tab.
  tabBarController_->view()->addSubview(anchorBannerView_);
  mainWindow_->makeKeyAndVisible();
  return true;
}

void KernwellAppDelegate::configureAnalytics() {
  GAI& gai = GAI::sharedInstance();
  gai.setTrackUncaughtExceptions(true);
  gai.setDispatchInterval(10.0);
  if (auto logger = gai.logger()) logger->setLogLevel(kGAILogLevelVerbose);
  // The first tracker becomes the default tracker, which every screen reports to.
  gai.trackerWithTrackingId(std::string(kKernwellTrackingId));
  // The default tracker can be absent when creation failed, so it is checked before use.
  if (auto tracker = gai.defaultTracker()) tracker->setAllowIDFACollection(true);
}

std::vector<int64_t> KernwellAppDelegate::tabOrderFromStoredValue(const kw::Value& stored) {
  const kw::Array* entries = stored.asArray();
  // Any value that is not an array of exactly five entries gives the default order.
  if (!entries || entries->size() != kTabCount) return kDefaultTabOrder;
  std::vector<int64_t> order;
  // Entries are converted with integerValue and kept as they are; range and repeats are not
  // checked here.
  for (const kw::Value& entry : *entries) order.push_back(entry.integerValue());
  return order;
}

std::shared_ptr<kw::UIViewController> KernwellAppDelegate::makeTab(int64_t tag) {
  std::shared_ptr<kw::UIViewController> root;
  switch (tag) {
    case 1:
      root = std::make_shared<BrowserWebViewController>();
      break;
    case 2:
      root = std::make_shared<SwapModeViewController>();
      break;
    case 3:
      root = std::make_shared<TweakModeViewController>();
      break;
    case 4:
      root = std::make_shared<CydgetViewController>();
      break;
    case 5:
      root = std::make_shared<InfoViewController>();
      break;
    default:
      // Unknown tags give null, which makeTabs leaves out.
      return nullptr;
  }
  // Each tab's screen sits in its own navigation controller.
  return std::make_shared<kw::UINavigationController>(root);
}

std::vector<std::shared_ptr<kw::UIViewController>> KernwellAppDelegate::makeTabs(
    const kw::Value& storedOrder) {
  std::vector<std::shared_ptr<kw::UIViewController>> tabs;
  for (int64_t tag : tabOrderOfKnownTags(storedOrder)) {
    // A repeated tag builds a new tab each time: a stored [1, 1, 2, 3, 4] gives two browser tabs.
    if (auto tab = makeTab(tag)) tabs.push_back(std::move(tab));
  }
  return tabs;
}

void KernwellAppDelegate::buildTabs() {
  tabBarController_ = std::make_shared<kw::UITabBarController>();
  tabBarController_->setDelegate(shared_from_this());
  tabBarController_->setViewControllers(
      makeTabs(kw::UserDefaults::standard().objectForKey(kTabsOrderKey)));
  mainWindow_->setRootViewController(tabBarController_);
  // An index that names no tab leaves the first tab selected.
  tabBarController_->setSelectedIndex(
      static_cast<uint64_t>(kw::UserDefaults::standard().integerForKey(kActiveTabKey)));
}

void KernwellAppDelegate::loadAnchorBannerView() {
  auto request = anchorBannerRequest();
  const double screenWidth = kw::UIScreen::mainScreen()->bounds().size.width;
  const double statusBarHeight =
      kw::UIApplication::sharedApplication()->statusBarFrame().size.height;
  double navigationBarHeight = 0;
  const auto& tabs = tabBarController_->viewControllers();
  if (!tabs.empty()) {
    if (auto navigation = std::dynamic_pointer_cast<kw::UINavigationController>(tabs[0])) {
      navigationBarHeight = navigation->navigationBar()->frame().size.height;
    }
  }
  const GADAdSize size = deviceBannerSize();
  // The banner starts right under the status and navigation bars, truncated to whole points: 20 +
  // 44 gives y = 64.
  const double y = std::trunc(statusBarHeight + navigationBarHeight);
  // Centred horizontally: a 728-point leaderboard on a 768-point screen gets x = 20.
  const double x = (screenWidth - size.size.width) * 0.5;

  // Any earlier banner is detached before it is replaced.
  if (anchorBannerView_) anchorBannerView_->setDelegate(nullptr);
  anchorBannerView_ =
      GADBannerView::initWithFrame(kw::CGRectMake(x, y, size.size.width, size.size.height));
  // A fully transparent background.
  anchorBannerView_->setBackgroundColor(kw::UIColor::colorWithWhite(0.0, 0.0));
  anchorBannerView_->setAutoresizingMask(kBannerAutoresizingMask);
  anchorBannerView_->setAdUnitID(kKernwellAdUnitID);
  anchorBannerView_->setDelegate(shared_from_this());
  anchorBannerView_->setRootViewController(tabBarController_);
  anchorBannerView_->loadRequest(request);
}

void KernwellAppDelegate::tabBarControllerDidSelectViewController(
    const std::shared_ptr<kw::UITabBarController>& tabBarController,
    const std::shared_ptr<kw::UIViewController>&) {
  kw::UserDefaults& defaults = kw::UserDefaults::standard();
  defaults.setInteger(static_cast<int64_t>(tabBarController->selectedIndex()), kActiveTabKey);
  // Written to disk at once, so the choice survives a crash.
  defaults.synchronize();
}

void KernwellAppDelegate::tabBarControllerDidEndCustomizingViewControllers(
    const std::shared_ptr<kw::UITabBarController>&,
    const std::vector<std::shared_ptr<kw::UIViewController>>& viewControllers, bool) {
  // Stored after every customisation, whether or not anything moved.
  kw::Array tags;
  // The tags are stored in the order shown; the next launch reads them back through
  // tabOrderFromStoredValue.
  for (const auto& controller : viewControllers) tags.emplace_back(controller->tabBarItem()->tag());
  kw::UserDefaults& defaults = kw::UserDefaults::standard();
  defaults.setObject(kw::Value(std::move(tags)), kTabsOrderKey);
  defaults.synchronize();
}

void KernwellAppDelegate::adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) {
  // A received ad clears the offline flag.
  networkError_ = false;
}

void KernwellAppDelegate::adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                                            const GADRequestError& error) {
  // Only a banner that failed for want of a network means the application is offline: no
  // fill, a refused request or an unreachable ad server leave the browser and previews usable.
  auto reachability = Reachability::reachabilityForInternetConnection();
  const bool unreachable =
      !reachability || reachability->currentReachabilityStatus() == NotReachable;
  networkError_ = error.code == kGADErrorNetworkError && unreachable;
}

void registerApplicationClasses() {
  registerTagManagerClasses();
  registerAdsCoreClasses();
  registerAdCreativeClasses();
  registerAdMediationClasses();
  // Registers the delegate by name, with its superclass, protocols and a factory, so the registry
  // can create it; the registrations above run first.
  kw::ClassRegistry::registerClass(
      kw::ClassDescription("KernwellAppDelegate")
          .superclass("NSObject")
          .protocols(
              {"UIApplicationDelegate", "UITabBarControllerDelegate", "GADBannerViewDelegate"})
          .factory<kw::UIApplicationDelegate>(
              [] { return std::make_shared<KernwellAppDelegate>(); }));
}
