// GADInAppScreens: the in-app screens an opener puts up over the ad, the in-app browser and the
// full-screen web app. Those screens route their own web views' taps through openers of their
// own, so an opener does not make them itself: the creative runtime registers the screens once
// at start-up (registerAdCreativeClasses()). With nothing registered an opener puts up no
// in-app screen.
//
// Thread-safe registration; the screens are made on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class GADSlot;
class GADViewController;
class GADWebView;

// What a web-app screen loads once it shows: a page's address, or HTML (with no base URL);
// neither for a screen over a web view handed in.
struct GADWebAppPage {
  std::string url;
  std::string html;
};

class GADInAppScreens {
 public:
  virtual ~GADInAppScreens() = default;

  // The in-app browser for `slot` in orientation code `orientations` (1 any, 2 portrait,
  // 3 landscape), loading `url` with the request's "Referer" naming the referring page's host.
  virtual std::shared_ptr<GADViewController> makeBrowser(
      const std::string& url, const std::optional<std::string>& referringURL, int64_t orientations,
      std::weak_ptr<GADSlot> slot) = 0;
  // The full-screen web app over `webView` (nullptr: one of its own) for `slot`, with the
  // creative's custom-close flag, loading `page`.
  virtual std::shared_ptr<GADViewController> makeWebApp(std::shared_ptr<GADWebView> webView,
                                                        int64_t orientations,
                                                        std::weak_ptr<GADSlot> slot,
                                                        bool usingCustomClose,
                                                        const GADWebAppPage& page) = 0;

  // The screens every opener puts up; nullptr before any are registered.
  static std::shared_ptr<GADInAppScreens> registered();
  static void registerScreens(std::shared_ptr<GADInAppScreens> screens);
};
