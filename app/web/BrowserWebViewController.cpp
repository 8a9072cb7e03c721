/*
 * Builds the browser screen's navigation buttons and maps each page type, an index into a fixed
 * table, to a title, an analytics screen name and a home page. That home page is one of three
 * sites followed by a path. The sites come from a process-wide override when a test has set one,
 * else from the built-in set. Each appearance titles the screen, sends a screen view and calls
 * loadHtml. loadHtml recomputes the home page and either requests it or, when the connectivity
 * rule says offline, shows the no-connection page.
 */
#include "app/web/BrowserWebViewController.h"

#include "app/KernwellTableViewController.h"
#include "platform/device/MainBundle.h"
#include "platform/foundation/Singleton.h"
#include "platform/uikit/UIBarItem.h"
#include "platform/uikit/UIImage.h"
#include "platform/web/UIWebView.h"

namespace {

// The maker's sites. Names under ".localhost" resolve to this machine without a name server,
// so a browser with no site to reach never sends a query out.
const BrowserSites kMakerSites{"http://www.kernwell.localhost", "http://fonts.kernwell.localhost",
                               "http://forum.kernwell.localhost"};

// A function-local static, so the override exists before any static initializer that might call
// homePageForType. Empty means the built-in sites are used.
std::optional<BrowserSites>& testingSites() {
  static std::optional<BrowserSites> sites;
  return sites;
}

// Registered during static initialization so that each test reset clears the override; the flag
// itself is never read.
[[maybe_unused]] const bool gSitesReset = kw::registerTestReset([] { testingSites().reset(); });

struct PageTypeInfo {
  const char* titleKey;
  const char* screenName;
  // Pointer to the BrowserSites member to read, so one table serves whichever site set is active.
  std::string BrowserSites::*site;
  const char* path;
};

// Indexed by page type. For example, row 2 is the FAQ, whose home page is the forum site followed
// by "/category/faq".
const PageTypeInfo kPageTypes[] = {
    {"TXT_BROWSE", "Browser - Browse fonts", &BrowserSites::secondSite, "/"},
    {"TXT_BLOG", "Browser - Blog", &BrowserSites::mainSite, "/"},
    {"TXT_FAQ", "Browser - FAQ", &BrowserSites::forum, "/category/faq"},
    {"TXT_HOW_TO", "Browser - How-to", &BrowserSites::forum, "/category/how-to"},
    {"TXT_OVERVIEW", "Browser - Overview", &BrowserSites::mainSite, "/kernwell-overview/"},
    {"TXT_SUPPORT", "Browser - Support", &BrowserSites::forum, "/category/support"},
};

const PageTypeInfo* pageTypeInfo(uint64_t type) {
  // Any type of 6 or more gives nullptr; an unsigned type has no negative values to reject.
  return type < std::size(kPageTypes) ? &kPageTypes[type] : nullptr;
}

}  // namespace

BrowserWebViewController::BrowserWebViewController(Placement placement) {
  using Item = kw::UIBarButtonItem;
  // A button kept by the navigation bar after the screen is gone does nothing.
  auto action = [this](void (BrowserWebViewController::*method)()) {
    // alive_ is destroyed with the screen, so afterwards the weak copy's lock fails and the member
    // call through the stale this is skipped.
    return [this, method, alive = std::weak_ptr<int>(alive_)](const std::shared_ptr<Item>&) {
      if (alive.lock()) (this->*method)();
    };
  };
  auto refresh = std::make_shared<Item>(kw::UIBarButtonSystemItem::Refresh,
                                        action(&BrowserWebViewController::reload));
  auto next = std::make_shared<Item>("next", kw::UIBarButtonItemStyle::Plain,
                                     action(&BrowserWebViewController::goForward));
  auto previous = std::make_shared<Item>("previous", kw::UIBarButtonItemStyle::Plain,
                                         action(&BrowserWebViewController::goBack));
  // Refresh at the right edge, then next, then previous.
  navigationItem()->setRightBarButtonItems({refresh, next, previous});
  // A Pushed screen gets no title here; viewWillAppear titles it from its page type.
  if (placement == Placement::TabBar) {
    setTitle(kw::localized("TXT_BROWSE"));
    tabBarItem()->setTag(1);
    tabBarItem()->setImage(kw::UIImage::imageNamed("search"));
  }
}

std::optional<std::string> BrowserWebViewController::homePageForType(uint64_t type) {
  const PageTypeInfo* info = pageTypeInfo(type);
  if (!info) return std::nullopt;
  const BrowserSites& sites = testingSites() ? *testingSites() : kMakerSites;
  return sites.*(info->site) + info->path;
}

void BrowserWebViewController::setSitesForTesting(std::optional<BrowserSites> sites) {
  testingSites() = std::move(sites);
}

void BrowserWebViewController::viewWillAppear(bool animated) {
  KernwellWebViewController::viewWillAppear(animated);
  // An unknown page type leaves the title and screen name unchanged, but the screen view is still
  // sent and the page still loaded.
  if (const PageTypeInfo* info = pageTypeInfo(pageType_)) {
    navigationItem()->setTitle(kw::localized(info->titleKey));
    kernwellSetScreenName(info->screenName);
  }
  kernwellSendScreenView();
  loadHtml();
}

void BrowserWebViewController::loadHtml() {
  // An unknown page type leaves homePageURL_ as it was (empty on a fresh screen), and that URL is
  // still requested when online.
  if (auto home = homePageForType(pageType_)) homePageURL_ = *home;
  if (isOnline()) {
    kw::URLRequest request;
    request.url = homePageURL_;
    webView()->loadRequest(std::move(request));
  } else {
    // A default Status is a success, so the page shows the fixed sentence rather than an error
    // description.
    loadNoConnectionHtml(kw::Status());
  }
}

void BrowserWebViewController::goBack() {
  // When there is no history to go back to, the press is simply dropped.
  if (webView()->canGoBack()) webView()->goBack();
}

void BrowserWebViewController::goForward() {
  if (webView()->canGoForward()) webView()->goForward();
}

void BrowserWebViewController::reload() {
  // Always returns to the page type's home page, not the page currently shown.
  loadHtml();
}
