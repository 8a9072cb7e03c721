// BrowserWebViewController: a web screen that shows one of six fixed pages of the maker's
// sites: the font-browsing tab (page type 0) and the five site pages the Info screen opens.
// Refresh, next and previous buttons on the navigation bar (refresh at the right edge);
// refresh goes back to the page type's home page, and so does every appearance. Offline, or
// after the banner failed, the no-connection page shows instead; links load in the same web
// view whatever their address.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/web/KernwellWebViewController.h"

// The maker's three sites, each a scheme and host without a trailing slash.
struct BrowserSites {
  std::string mainSite;
  std::string secondSite;
  std::string forum;
};

class BrowserWebViewController : public KernwellWebViewController {
 public:
  enum class Placement { TabBar, Pushed };

  // TabBar is initWithTabBar (title "TXT_BROWSE", tab bar item tag 1 with the image
  // "search"); Pushed is init.
  explicit BrowserWebViewController(Placement placement = Placement::TabBar);
  std::string className() const override { return "BrowserWebViewController"; }

  // 0 to 5 (see homePageForType); 0 unless set.
  uint64_t pageType() const { return pageType_; }
  void setPageType(uint64_t type) { pageType_ = type; }
  const std::string& homePageURL() const { return homePageURL_; }

  // Title and screen name of the page type, one screen view, then loadHtml.
  void viewWillAppear(bool animated) override;
  // The page type's home page when online, else the no-connection page.
  void loadHtml() override;
  void goBack();
  void goForward();
  // loadHtml: back to the page type's home page.
  void reload();

  // The home page of a page type; nullopt above 5.
  static std::optional<std::string> homePageForType(uint64_t type);
  // Points the pages at other sites (a local server); nullopt restores the maker's.
  static void setSitesForTesting(std::optional<BrowserSites> sites);

 private:
  uint64_t pageType_ = 0;
  std::string homePageURL_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by the buttons' actions
};
