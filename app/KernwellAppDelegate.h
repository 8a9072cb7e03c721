// KernwellAppDelegate: the application delegate. At launch it configures the analytics
// tracker, starts the crash reporter, creates the main window, wakes the font engine, builds
// the tab bar from the order the user left it in ("TabsOrder"), selects the tab used last
// ("KernwellActiveTab") and anchors one ad banner just below the navigation bar, above every
// tab. It keeps the tab order and the selected tab in the user defaults and records in
// networkError whether the last banner request failed for want of a network, which the web
// screens read.
//
// The delegate lives as long as the process. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ads/core/public/GADBannerView.h"
#include "app/web/NetworkErrorSource.h"
#include "fontengine/FontsInstallerManager.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

// User-defaults keys of the application.
inline constexpr const char* kTabsOrderKey = "TabsOrder";
inline constexpr const char* kActiveTabKey = "KernwellActiveTab";

// The application's analytics tracking identifier and banner ad unit.
inline constexpr const char* kKernwellTrackingId = "UA-48213906-3";
inline constexpr const char* kKernwellAdUnitID = "jo-cvn-zcm-6577180342721971/9930302912";

class KernwellAppDelegate : public kw::UIApplicationDelegate,
                            public kw::UITabBarControllerDelegate,
                            public GADBannerViewDelegate,
                            public MainWindowOwner,
                            public NetworkErrorSource,
                            public std::enable_shared_from_this<KernwellAppDelegate> {
 public:
  KernwellAppDelegate() = default;
  // Clears the banner's and the tab bar controller's delegate before the objects go.
  ~KernwellAppDelegate() override;

  // The start-up, in its order; answers true.
  bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<kw::UIApplication>&,
                                                const kw::Dictionary& options) override;

  // Creates the banner below the first tab's navigation bar and issues its request.
  void loadAnchorBannerView();

  // Tab bar delegate: keeps the selected index and the customised order.
  void tabBarControllerDidSelectViewController(
      const std::shared_ptr<kw::UITabBarController>& tabBarController,
      const std::shared_ptr<kw::UIViewController>&) override;
  void tabBarControllerDidEndCustomizingViewControllers(
      const std::shared_ptr<kw::UITabBarController>&,
      const std::vector<std::shared_ptr<kw::UIViewController>>& viewControllers,
      bool changed) override;

  // Banner delegate: records whether the last banner request failed.
  void adViewDidReceiveAd(const std::shared_ptr<GADBannerView>&) override;
  void adViewDidFailToReceiveAdWithError(const std::shared_ptr<GADBannerView>&,
                                         const GADRequestError&) override;

  std::shared_ptr<kw::UIWindow> mainWindow() const override { return mainWindow_; }
  void setMainWindow(std::shared_ptr<kw::UIWindow> window) { mainWindow_ = std::move(window); }
  std::shared_ptr<kw::UITabBarController> tabBarController() const { return tabBarController_; }
  void setTabBarController(std::shared_ptr<kw::UITabBarController> controller) {
    tabBarController_ = std::move(controller);
  }
  bool networkError() const override { return networkError_; }
  void setNetworkError(bool networkError) { networkError_ = networkError; }
  std::shared_ptr<GADBannerView> anchorBannerView() const { return anchorBannerView_; }

  // The tab tags of a stored "TabsOrder" value: the stored numbers when it is an array of
  // exactly five entries, else the default order 1 to 5.
  static std::vector<int64_t> tabOrderFromStoredValue(const kw::Value& stored);
  // The root screen of tab `tag` (1 to 5) wrapped in a navigation controller, or nullptr for
  // any other tag.
  static std::shared_ptr<kw::UIViewController> makeTab(int64_t tag);
  // The tabs of a stored "TabsOrder" value, in its order: unknown tags are skipped and a
  // repeated tag gets a tab of its own each time. An order that names no tab at all gives the
  // default tabs, so there is always at least one.
  static std::vector<std::shared_ptr<kw::UIViewController>> makeTabs(const kw::Value& storedOrder);

 private:
  void configureAnalytics();
  void buildTabs();

  std::shared_ptr<GADBannerView> anchorBannerView_;
  std::shared_ptr<kw::UIWindow> mainWindow_;
  std::shared_ptr<kw::UITabBarController> tabBarController_;
  bool networkError_ = false;
};

// Registers the application's classes (the delegate, by the name "KernwellAppDelegate") and
// those of the subsystems it loads, so that start-up finds them by name.
void registerApplicationClasses();
