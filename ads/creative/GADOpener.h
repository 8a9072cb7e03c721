// GADOpener: performs whatever a tap on an ad leads to (another application, a store page, an
// in-app purchase, the in-app browser, a full-screen web ad, an expanded banner, the mail or
// text-message composer, a calendar event, the publisher toolbar) from the ad's presenting
// view controller, and tells the slot what happened. Every web-view delegate owns one and
// shares it with its gmsg handlers.
//
// Two guards:
//   - the auto-click guard (autoClickProtected, from the SDK core's settings): while on, the
//     in-app screens open only after a touch on the ad;
//   - leaving the application (openApp, the composers, the calendar) always needs a touch on
//     the ad since it loaded, whatever the flag says, so a creative cannot leave the
//     application from a timer.
// A refused action opens nothing and the SDK core page hears "navigationBlocked".
//
// A click is counted (the slot's click count and click pings) only once an open goes ahead,
// and once per user touch: two opens from one touch ping once.
//
// The opener of a landing page (the in-app browser's, servesLandingPage) counts no clicks, since
// the click that opened the page was counted then, and lets the page leave the application
// once per touch: a page that keeps jumping to another application needs a new touch each time.
//
// The in-app browser and web app come from the registered in-app screens (GADInAppScreens.h),
// since those screens open through openers of their own.
//
// Main thread only. The slot, web view, view controller and delegate are not owned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/eventkit/EKEventEditViewController.h"
#include "platform/messageui/MFMailComposeViewController.h"
#include "platform/messageui/MFMessageComposeViewController.h"
#include "platform/storekitui/SKStoreProductViewController.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIViewController.h"

class GADSlot;
class GADViewController;
class GADWebView;
struct GADWebAppPage;

// A resize's offset from the ad's origin.
struct GADMRAIDOffset {
  double dx = 0;
  double dy = 0;
};

// Told what an opened click action did. Both required.
class GADOpenerDelegate {
 public:
  virtual ~GADOpenerDelegate() = default;
  virtual void didOpenInApplication() = 0;
  virtual void didLeaveApplication() = 0;
};

class GADOpener : public kw::MFMailComposeViewControllerDelegate,
                  public kw::MFMessageComposeViewControllerDelegate,
                  public kw::SKStoreProductViewControllerDelegate,
                  public kw::EKEventEditViewDelegate,
                  public std::enable_shared_from_this<GADOpener> {
 public:
  // How long a composer waits for a full-screen ad that is still appearing, in seconds.
  static constexpr double kComposerRetrySeconds = 0.25;

  // Store pages fetched ahead go back to the application's cache.
  ~GADOpener() override;

  const std::string& navigationURL() const { return navigationURL_; }
  void setNavigationURL(std::string url) { navigationURL_ = std::move(url); }
  const std::string& referringURL() const { return referringURL_; }
  void setReferringURL(std::string url) { referringURL_ = std::move(url); }
  std::shared_ptr<GADSlot> slot() const { return slot_.lock(); }
  void setSlot(std::weak_ptr<GADSlot> slot) { slot_ = std::move(slot); }
  std::shared_ptr<GADWebView> webView() const { return webView_.lock(); }
  void setWebView(std::weak_ptr<GADWebView> view) { webView_ = std::move(view); }
  std::shared_ptr<kw::UIViewController> viewController() const { return viewController_.lock(); }
  void setViewController(std::weak_ptr<kw::UIViewController> c) { viewController_ = std::move(c); }
  bool didOpenAnotherApplication() const { return didOpenAnotherApplication_; }
  void setDidOpenAnotherApplication(bool opened) { didOpenAnotherApplication_ = opened; }
  std::shared_ptr<GADOpenerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GADOpenerDelegate> d) { delegate_ = std::move(d); }
  bool isAutoClickProtected() const { return autoClickProtected_; }
  void setAutoClickProtected(bool guarded) { autoClickProtected_ = guarded; }
  bool servesLandingPage() const { return servesLandingPage_; }
  void setServesLandingPage(bool landingPage) { servesLandingPage_ = landingPage; }
  // Store pages fetched ahead, by product ID.
  const std::map<std::string, std::shared_ptr<kw::SKStoreProductViewController>>&
  cachedStoreProductViewController() const {
    return cachedStorePages_;
  }

  // The auto-click guard of the in-app screens.
  virtual bool shouldPerformOpenAction();
  // The guard of everything that leaves the application: a touch on the ad (for a landing
  // page, a touch not yet used to leave).
  bool shouldLeaveApplication();
  // True when `parameter` is given and there is a view controller to present from.
  bool checkStateWithParameter(bool hasParameter) const;

  virtual void openApp(const std::string& url);
  // "app", "call" and unknown sub-actions: the slot counts the click once the open goes ahead.
  void openAppCountingClick(const std::string& url);
  // A user's tap on one of the library's own controls (the browser's "View in Safari"): no
  // touch on the ad is needed and the click, counted when the screen opened, is not pinged
  // again.
  void openAppFromLibraryControl(const std::string& url);

  static bool isInAppStoreSupported() { return true; }
  // The page fetched ahead for the product: this opener's, else one from the application's
  // cache, else a new page that starts loading the product. Kept until this opener goes.
  std::shared_ptr<kw::SKStoreProductViewController> fetchInAppStoreForProductID(
      const std::string& productID);
  void openInAppStore(const std::string& productID, const std::string& fallbackURL);
  void openInAppStoreWithProductID(const std::string& productID, const std::string& fallbackURL,
                                   bool shouldWaitForFetch);
  void openInAppPurchase(const std::string& productID, int64_t quantity,
                         std::vector<std::string> reportingURLStringFormats);
  // `supportedOrientations` 1: any orientation, 2 portrait, 3 landscape.
  virtual void openBrowserToURL(const std::string& url, int64_t supportedOrientations);
  // The web-app screen (not yet up) over `webView`, nullptr: one of its own; nullptr when no
  // in-app screens are registered.
  std::shared_ptr<GADViewController> overlayWithWebView(const std::shared_ptr<GADWebView>& webView,
                                                        int64_t orientations,
                                                        bool usingCustomClose);
  void openWebApp(const std::string& url, int64_t orientations, bool usingCustomClose);
  void openWebAppWithHTML(const std::string& html, int64_t orientations, bool usingCustomClose);
  void expandToWebAppWithSupportedOrientations(int64_t orientations, bool usingCustomClose);
  virtual void openWebAppWithSize(kw::CGSize size, GADMRAIDOffset offset);
  virtual void openEmailComposer(const std::string& url);
  virtual void openSmsComposer(const std::string& url);
  void presentComposerController(const std::shared_ptr<kw::UIViewController>& composer);
  virtual void openCalendarWithDictionary(const std::map<std::string, std::string>& parameters);
  virtual void openPublisherToolbar(const std::string& adUnitID, const std::string& adContent);
  // The "click" message: pings the creative's tracker for a user's click.
  void trackClickURL(const std::string& url);

  void didOpen();
  void didOpenInApp();
  void didOpenExternalApp();

  // The parts of a mail or text URL: the address part and the query's parameters (keys
  // lower-cased); no parameters without "?".
  struct ComposerURL {
    std::string address;
    std::map<std::string, std::string> parameters;
  };
  static ComposerURL parseComposerURL(const std::string& url, size_t schemeLength);
  // Splits at `separator`, dropping empty pieces.
  static std::vector<std::string> splitList(const std::string& text, char separator);

  // Composers, store page and event editor.
  void mailComposeControllerDidFinishWithResult(kw::MFMailComposeViewController& controller,
                                                kw::MFMailComposeResult result,
                                                const kw::Status& error) override;
  void messageComposeViewControllerDidFinishWithResult(
      kw::MFMessageComposeViewController& controller, kw::MessageComposeResult result) override;
  void productViewControllerDidFinish(kw::SKStoreProductViewController& controller) override;
  void eventEditViewControllerDidCompleteWithAction(kw::EKEventEditViewController& controller,
                                                    kw::EKEventEditViewAction action) override;

 private:
  void sendNavigationBlocked();
  std::shared_ptr<GADViewController> webAppScreen(const std::shared_ptr<GADWebView>& webView,
                                                  int64_t orientations, bool usingCustomClose,
                                                  const GADWebAppPage& page);
  // Puts an in-app screen up from the view controller; the ad opened in the application once
  // it is up.
  void presentInApp(const std::shared_ptr<GADViewController>& screen);
  // True once per user touch on the web view: when its latest touch is not the one `counted`
  // holds, which it then becomes.
  bool takeUserClick(std::optional<uint64_t>& counted);
  void leaveApplicationFor(const std::string& url);
  void dismissPresented();
  void sendCalendarEventCanceled();
  void presentCalendarEditor(const std::shared_ptr<kw::EKEventEditViewController>& editor);

  std::string navigationURL_;
  std::string referringURL_;
  std::weak_ptr<GADSlot> slot_;
  std::weak_ptr<GADWebView> webView_;
  std::weak_ptr<kw::UIViewController> viewController_;
  std::weak_ptr<GADOpenerDelegate> delegate_;
  bool didOpenAnotherApplication_ = false;
  bool autoClickProtected_ = false;
  std::map<std::string, std::shared_ptr<kw::SKStoreProductViewController>> cachedStorePages_;
  bool servesLandingPage_ = false;
  // The touch (web view's touch count) last counted as a click, last pinged by "click", and
  // last used by a landing page to leave.
  std::optional<uint64_t> countedTouch_;
  std::optional<uint64_t> trackedTouch_;
  std::optional<uint64_t> leftOnTouch_;
};
