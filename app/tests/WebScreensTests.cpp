// The browser, the font preview, Info and About, against a local HTTP server standing in for
// the maker's sites: page types, the connectivity rule, failures and cancelled loads, back
// and forward, leaving the screen mid-load, the preview pages and the Info menu.
#include <future>

#include <gtest/gtest.h>

#include "ads/core/slot/GADSlot.h"
#include "app/swapmode/EmojiPreviewImages.h"
#include "app/tests/KernwellAppTest.h"
#include "app/web/AboutViewController.h"
#include "app/web/BrowserWebViewController.h"
#include "app/web/FontPreviewWebViewController.h"
#include "app/web/InfoViewController.h"
#include "fontengine/FontModel.h"
#include "platform/device/MainBundle.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/web/UIWebView.h"

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::Reply;

constexpr const char* kInfoTab = "tab 4";
const std::string kOfflinePage = KernwellWebViewController::noConnectionHtml(kw::Status());

// The page's title is repeated as the body's first text, so shownTitle reveals which URL was
// served.
Reply page(const std::string& title, const std::string& body = "") {
  Reply reply;
  reply.body =
      "<html><head><title>" + title + "</title></head><body>" + title + body + "</body></html>";
  reply.contentType = "text/html";
  return reply;
}

// Builds a request with only its URL set.
kw::URLRequest requestFor(const std::string& url) {
  kw::URLRequest request;
  request.url = url;
  return request;
}

class WebScreensTest : public KernwellAppTest {
 protected:
  void SetUp() override {
    KernwellAppTest::SetUp();
    // Every site is the local server; the default route is up unless a test says otherwise.
    BrowserWebViewController::setSitesForTesting(
        BrowserSites{server_.baseUrl(), server_.baseUrl(), server_.baseUrl()});
    kw::NetworkReachability::setFlagsForTesting(kw::kReachabilityFlagsReachable);
    // Each path answers a page titled "page <path>". For example, "/next" yields the title "page
    // /next".
    for (const char* path : {"/", "/category/faq", "/category/how-to", "/kernwell-overview/",
                             "/category/support", "/next"}) {
      server_.on("GET", path, page(std::string("page ") + path));
    }
  }
  // Clears both test overrides before the base teardown runs, so the next test starts from the
  // defaults.
  void TearDown() override {
    BrowserWebViewController::setSitesForTesting(std::nullopt);
    kw::NetworkReachability::setFlagsForTesting(std::nullopt);
    KernwellAppTest::TearDown();
  }

  std::shared_ptr<kw::UIViewController> topScreen() {
    auto navigation = std::dynamic_pointer_cast<kw::UINavigationController>(
        delegate_->tabBarController()->selectedViewController());
    return navigation ? navigation->topViewController() : nullptr;
  }
  template <typename T>
  std::shared_ptr<T> top() {
    return std::dynamic_pointer_cast<T>(topScreen());
  }
  // Runs the main loop until the web view has nothing in flight.
  static void settle(kw::UIWebView& webView) {
    // An ASSERT in a helper returns only from the helper, so a timed-out spin records a failure
    // while the test keeps running. The pump then runs work queued as the load ended, before the
    // caller checks anything.
    ASSERT_TRUE(kw::RunLoop::main().spinUntil([&] { return !webView.isLoading(); }));
    kw::RunLoop::main().pump();
  }
  // A page's title may be empty, which no answer also gives: the answer carries a word first.
  static std::string shownTitle(kw::UIWebView& webView) {
    const std::string answer = settledAnswer(webView, "'title ' + document.title");
    // "title " is 6 characters long. An answer of "title page /next" gives "page /next", and an
    // answer of "title " gives "".
    return answer.starts_with("title ") ? answer.substr(6) : "(the page never answered)";
  }
  static std::string shownSource(kw::UIWebView& webView) {
    return settledAnswer(webView, "document.documentElement.outerHTML");
  }
  static bool indicator() {
    return kw::UIApplication::sharedApplication()->isNetworkActivityIndicatorVisible();
  }

  // Constructed with the fixture, so its base URL is ready when SetUp hands it to the browser.
  LocalHttpServer server_;
};

TEST_F(WebScreensTest, InfoRowsOpenTheirPageTypes) {
  struct Case {
    const char* row;
    uint64_t pageType;
    const char* titleKey;
    const char* path;
    const char* screenName;
  };
  // Each Info row maps to a page type, a localized title, a path on the server and the screen name
  // recorded for analytics. The blog row at 1.1 uses the site root.
  const Case cases[] = {
      {"0.0", 4, "TXT_OVERVIEW", "/kernwell-overview/", "Browser - Overview"},
      {"0.1", 2, "TXT_FAQ", "/category/faq", "Browser - FAQ"},
      {"0.2", 3, "TXT_HOW_TO", "/category/how-to", "Browser - How-to"},
      {"0.3", 5, "TXT_SUPPORT", "/category/support", "Browser - Support"},
      {"1.1", 1, "TXT_BLOG", "/", "Browser - Blog"},
  };
  launch();
  run(kInfoTab);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::string screen = run(std::string("tap ") + c.row);
    auto browser = top<BrowserWebViewController>();
    ASSERT_TRUE(browser) << screen;
    EXPECT_EQ(browser->pageType(), c.pageType);
    EXPECT_EQ(browser->navigationItem()->title(), kw::localized(c.titleKey));
    // Loads are asynchronous, so the home URL and the title are checked only after the view
    // settles.
    settle(*browser->webView());
    EXPECT_EQ(browser->homePageURL(), server_.url(c.path));
    EXPECT_EQ(shownTitle(*browser->webView()), std::string("page ") + c.path);
    EXPECT_EQ(screenViews().back(), c.screenName);
    EXPECT_FALSE(indicator());
    std::string info = run("back");
    // After popping back, the tapped row no longer carries the '*' selection mark.
    EXPECT_TRUE(lines(info, std::string("*") + c.row).empty()) << "deselected: " << info;
  }

  // The social page opens outside; nothing is pushed and the row is deselected.
  std::string after = run("tap 1.0");
  // The social row hands its URL to the system instead of pushing a browser.
  EXPECT_EQ(openedURLs_, std::vector<std::string>{kMakerSocialPageURL});
  EXPECT_TRUE(top<InfoViewController>());
  EXPECT_TRUE(lines(after, "*1.0").empty()) << after;
}

TEST_F(WebScreensTest, TheBrowseTabShowsItsHomeOrTheFixedPageWhenOffline) {
  struct Case {
    const char* what;
    kw::ReachabilityFlags flags;
    bool bannerFailed;
    bool online;
  };
  // Only reachable flags with no banner failure count as online. The connection-required flag
  // makes a reachable route offline, and so does a failed banner.
  const Case cases[] = {
      {"online", kw::kReachabilityFlagsReachable, false, true},
      {"no route", 0, false, false},
      {"connection required",
       kw::kReachabilityFlagsReachable | kw::kReachabilityFlagsConnectionRequired, false, false},
      {"banner failed", kw::kReachabilityFlagsReachable, true, false},
  };
  launch();
  // The browse tab loads its home at launch; that request must be in before any is counted.
  ASSERT_TRUE(kw::RunLoop::main().spinUntil([&] { return !server_.requests().empty(); }));
  // If the browse tab is already on top, its launch load is allowed to finish before the cases
  // begin.
  if (auto browser = top<BrowserWebViewController>()) settle(*browser->webView());
  // The banner's own request ends first, so that its outcome does not overwrite the network
  // state a case sets.
  auto slot = delegate_->anchorBannerView()->slot();
  ASSERT_TRUE(kw::RunLoop::main().spinUntil([&] {
    const GADSlotState state = slot->state();
    // The slot counts as done in any of these three states.
    return state == GADSlotState::SDKCoreNotLoaded || state == GADSlotState::ValidAd ||
           state == GADSlotState::Failed;
  }));
  kw::RunLoop::main().pump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kw::NetworkReachability::setFlagsForTesting(c.flags);
    delegate_->setNetworkError(c.bannerFailed);
    // Baseline request count, so each case counts only the fetches its own appearance causes.
    const size_t requests = server_.requests().size();
    run("tab 1");  // another tab first, so the browser appears anew
    const size_t views = screenViews().size();
    run("tab 0");
    auto browser = top<BrowserWebViewController>();
    ASSERT_TRUE(browser);
    settle(*browser->webView());
    EXPECT_EQ(browser->navigationItem()->title(), kw::localized("TXT_BROWSE"));
    // Each appearance records exactly one screen view.
    EXPECT_EQ(screenViews().size(), views + 1);
    EXPECT_EQ(screenViews().back(), "Browser - Browse fonts");
    if (c.online) {
      EXPECT_EQ(shownTitle(*browser->webView()), "page /");
      EXPECT_EQ(server_.requests().size(), requests + 1);
    } else {
      EXPECT_NE(shownSource(*browser->webView()).find("Could not connect to the server."),
                std::string::npos);
      EXPECT_EQ(server_.requests().size(), requests) << "nothing is fetched offline";
    }
  }
}

TEST_F(WebScreensTest, AFailedLoadShowsItsDescriptionAndACancelledOneIsIgnored) {
  launch();
  auto browser =
      std::make_shared<BrowserWebViewController>(BrowserWebViewController::Placement::Pushed);
  auto navigation = std::make_shared<kw::UINavigationController>(browser);
  // Forces the view to load, then starts the home load as a push would.
  navigation->view();
  browser->viewWillAppear(false);
  settle(*browser->webView());

  // A page nobody serves: the connection is refused.
  LocalHttpServer* gone = new LocalHttpServer();
  // The URL is taken before the server is deleted, so it names an address where nothing answers
  // any more.
  const std::string refused = gone->url("/");
  delete gone;
  browser->webView()->loadRequest(requestFor(refused));
  settle(*browser->webView());
  const std::string source = shownSource(*browser->webView());
  // The failure page uses the 36px layout of noConnectionHtml, but shows the error's description
  // rather than the offline text.
  EXPECT_NE(source.find("font-size: 36px"), std::string::npos) << source;
  EXPECT_EQ(source.find("Could not connect to the server."), std::string::npos) << source;
  // That page has no title element, so the shown title is empty.
  EXPECT_EQ(shownTitle(*browser->webView()), "");
  EXPECT_FALSE(indicator());

  // A link tapped before the slow page finishes cancels it: no error page.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler holds the server's reply for /slow until release is set, so the page stays in
  // flight.
  server_.on("GET", "/slow", [released](const kw::testing::RecordedRequest&) {
    released.wait();
    return page("slow");
  });
  browser->webView()->loadRequest(requestFor(server_.url("/slow")));
  // Waits until /slow is visibly loading, so the second request really interrupts it.
  ASSERT_TRUE(kw::RunLoop::main().spinUntil([&] { return indicator(); }));
  browser->webView()->loadRequest(requestFor(server_.url("/next")));
  settle(*browser->webView());
  // Released only after /next has settled, so the late reply cannot replace the page.
  release.set_value();
  EXPECT_EQ(shownTitle(*browser->webView()), "page /next");
  EXPECT_FALSE(indicator());

  // Descriptions are text, never markup.
  kw::Error hostile = kw::Error::make("NSURLErrorDomain", -1003, "<script>x()</script> & 'q'");
  // <, >, & and ' are all written as entities, so the description shows as text.
  EXPECT_EQ(KernwellWebViewController::noConnectionHtml(hostile),
            "<html><head><style type='text/css'>body {font-family: Helvetica; font-size: 36px;}"
            "</style></head><body><center><p>&lt;script&gt;x()&lt;/script&gt; &amp; &#39;q&#39;"
            "</p></center></body></html>");
  EXPECT_NE(
      KernwellWebViewController::noConnectionHtml(kw::Error{"D", 1, {}}).find("<p>(null)</p>"),
      std::string::npos);
}

// The three buttons stand on the navigation bar (refresh at the right edge, then next, then
// previous) and are reached by taps on the bar, as a user reaches them.
TEST_F(WebScreensTest, BackForwardAndRefreshWalkTheHistory) {
  launch();
  run(kInfoTab);
  std::string screen = run("tap 0.1");  // FAQ
  auto browser = top<BrowserWebViewController>();
  ASSERT_TRUE(browser) << screen;
  kw::UIWebView& web = *browser->webView();
  settle(web);
  // Items are ordered from the right edge inward, so index 0 is Refresh.
  const auto& items = browser->navigationItem()->rightBarButtonItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->title(), "Refresh");
  EXPECT_EQ(items[1]->title(), "next");
  EXPECT_EQ(items[2]->title(), "previous");
  // The drawing marks the navigation bar line with "[< ". Its buttons read left to right, the
  // reverse of the items order.
  std::vector<std::string> bar = lines(run("draw"), "[< ");
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_TRUE(bar.front().ends_with("  [previous] [next] [Refresh]")) << bar.front();

  // "button N" taps rightBarButtonItems[N].
  const char* const kRefresh = "button 0";
  const char* const kNext = "button 1";
  const char* const kPrevious = "button 2";
  // Going back on the first page leaves it in place.
  runAll({kPrevious});  // nothing before the first page
  settle(web);
  EXPECT_EQ(shownTitle(web), "page /category/faq");

  web.loadRequest(requestFor(server_.url("/next")));
  settle(web);
  runAll({kNext});  // nothing after the last page
  settle(web);
  EXPECT_EQ(shownTitle(web), "page /next");
  runAll({kPrevious});
  settle(web);
  EXPECT_EQ(shownTitle(web), "page /category/faq");
  runAll({kNext});
  settle(web);
  EXPECT_EQ(shownTitle(web), "page /next");
  runAll({kRefresh});
  settle(web);
  EXPECT_EQ(shownTitle(web), "page /category/faq") << "refresh goes home";
  EXPECT_EQ(lastOutcome_, kw::TextFrontEnd::Outcome::Done);
  // Index 3 is past the three items, so the command fails. lastOutcome_ holds the result of the
  // last command run.
  run("button 3");
  EXPECT_EQ(lastOutcome_, kw::TextFrontEnd::Outcome::Error) << "there are three buttons";
}

TEST_F(WebScreensTest, LeavingTheScreenMidLoadEndsItQuietly) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The support page's reply is held back, so popping the screen happens mid-load.
  server_.on("GET", "/category/support", [released](const kw::testing::RecordedRequest&) {
    released.wait();
    return page("support");
  });
  launch();
  run(kInfoTab);
  run("tap 0.3");
  auto browser = top<BrowserWebViewController>();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(kw::RunLoop::main().spinUntil([&] { return indicator(); }));
  // The weak pointer shows later whether the popped browser was freed. The web view is kept
  // separately so it can be inspected after the pop.
  std::weak_ptr<BrowserWebViewController> weak = browser;
  auto webView = browser->webView();
  // Drops the test's own reference, leaving the navigation stack as the browser's only visible
  // holder.
  browser.reset();
  run("back");
  EXPECT_FALSE(indicator());
  EXPECT_FALSE(webView->isLoading());
  EXPECT_EQ(webView->delegate(), nullptr);
  // The held reply arrives after the pop and must not light the indicator again.
  release.set_value();
  kw::RunLoop::main().pump();
  EXPECT_FALSE(indicator());
  EXPECT_EQ(weak.lock(), nullptr) << "the popped browser is released";
}

TEST_F(WebScreensTest, PreviewPagesDeclareTheFontAndItsSentence) {
  struct Case {
    int64_t type;
    const char* name;
    const char* source;
    const char* sentence;
  };
  // The expected sources show how type and name become a URL. Type 0 gives two urls, and names
  // that already contain a file are used as given. Spaces, quotes, brackets and other characters
  // are percent-encoded, for example "Loose File.ttf" becomes "Loose%20File.ttf", so a hostile
  // name cannot break out of the CSS.
  const Case cases[] = {
      {2, "Ming", "src: url(\"file:/var/mobile/Library/VoZorez2/CK/Ming.font/STHeiti-Light.ttc\");",
       "脾氣暴躁的嚮導使有毒混合物的邪惡女王和傑克。"},
      {0, "Avenir",
       "src: url(\"file:/var/mobile/Library/VoZorez2/Avenir.font/_H_Helvetica.ttc\"), "
       "url(\"file:/var/mobile/Library/VoZorez2/Avenir.font/Helvetica.ttc\");",
       "Grumpy wizards make toxic brew for the evil Queen and Jack."},
      {8, "Loose File.ttf",
       "src: url(\"file:/var/mobile/Library/VoZorez2/Unported/Loose%20File.ttf\");",
       "Grumpy wizards make toxic brew for the evil Queen and Jack."},
      {10, "Kid's Hand.font/Regular.ttf",
       "src: url(\"file:/Library/Kernwell/Kid%27s%20Hand.font/Regular.ttf\");",
       "Grumpy wizards make toxic brew for the evil Queen and Jack."},
      {9, "Nanum\"){}</style>",
       "src: "
       "url(\"file:/var/mobile/Library/VoZorez2/Korean/Nanum%22%29%7B%7D%3C/style%3E.font/"
       "AppleSDGothic.otf\");",
       "심술 마법사 악한 여왕 잭 독성 양조합니다."},
      {6, "T", "src: url(\"file:/var/mobile/Library/VoZorez2/Thai/T.font/Thonburi.ttc\");",
       "พ่อมด ไม่พอใจ ให้ ชง เป็นพิษต่อความชั่วร้าย ของสมเด็จพระราชินี และแจ็ค"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontPreviewWebViewController preview;
    preview.setFontType(c.type);
    preview.setFontName(c.name);
    EXPECT_EQ(preview.getFontSrc(), c.source);
    EXPECT_EQ(preview.getFontPreviewText(), c.sentence);
    // The page embeds the source in an @font-face rule for "Kernwell" and the sentence in a
    // textarea.
    const std::string html = preview.previewHtml();
    EXPECT_NE(html.find(std::string("@font-face {font-family: \"Kernwell\";") + c.source + "}"),
              std::string::npos);
    EXPECT_NE(html.find(std::string("<textarea rows=\"10\">") + c.sentence + "</textarea>"),
              std::string::npos);
  }

  const std::string emoji = emojiPreviewHtml();
  size_t images = 0;
  // Counts "<img " occurrences, searching again from one past each hit.
  for (size_t at = emoji.find("<img "); at != std::string::npos; at = emoji.find("<img ", at + 1)) {
    ++images;
  }
  // Images 427 to 849 inclusive: 849 - 427 + 1 = 423. The checks below confirm the order and that
  // 426 and 850 are absent.
  EXPECT_EQ(images, 423u);
  EXPECT_LT(emoji.find("Tmp/427.png"), emoji.find("Tmp/428.png"));
  EXPECT_NE(emoji.find("Tmp/849.png\""), std::string::npos);
  EXPECT_EQ(emoji.find("Tmp/426.png"), std::string::npos);
  EXPECT_EQ(emoji.find("Tmp/850.png"), std::string::npos);
  EXPECT_NE(emoji.find("/ajax/libs/jquery/1.11.1/jquery.min.js"), std::string::npos);
}

TEST_F(WebScreensTest, ThePreviewLoadsItsPageOnlineAndTheFixedPageOffline) {
  launch();
  for (bool online : {true, false}) {
    SCOPED_TRACE(online);
    kw::NetworkReachability::setFlagsForTesting(
        online ? kw::ReachabilityFlags{kw::kReachabilityFlagsReachable} : kw::ReachabilityFlags{0});
    auto preview = std::make_shared<FontPreviewWebViewController>();
    preview->setFontType(2);
    preview->setFontName("Ming");
    auto navigation = std::make_shared<kw::UINavigationController>(preview);
    navigation->view();
    preview->viewWillAppear(false);
    settle(*preview->webView());
    const std::string source = shownSource(*preview->webView());
    // Online pages show the textarea and not the offline text, and offline pages show the reverse.
    EXPECT_EQ(source.find("Could not connect to the server.") == std::string::npos, online)
        << source;
    EXPECT_EQ(source.find("<textarea") != std::string::npos, online) << source;
    EXPECT_EQ(preview->navigationItem()->title(), kw::localized("TXT_PREVIEW"));
    EXPECT_EQ(screenViews().back(), "Font preview - Ming");
  }
}

TEST_F(WebScreensTest, ThePreviewShowsTheUsersFontAndTheEmojiImagesFromTheDevice) {
  launch();
  copyDejaVu("DejaVuSans.ttf",
             "/private/var/mobile/Library/VoZorez2/CK/Ming.font/STHeiti-Light.ttc");
  copyDejaVu("DejaVuSerif.ttf", "/private/var/mobile/Library/VoZorez2/Unported/Loose Hand.ttf");
  // A 5 by 4 image at 4 bytes per pixel, all 0xC0. It is saved as a PNG where the emoji preview
  // reads its first image, so the expected answer is "width 5".
  auto image = kw::UIImage::imageWithPixels(5, 4, std::vector<uint8_t>(5 * 4 * 4, 0xC0));
  ASSERT_NE(image, nullptr);
  writeBytes(emojiPreviewImagePath(kFirstEmojiPreviewImage),
             kw::UIImagePNGRepresentation(*image).value_or(kw::Data()));
  struct Case {
    int64_t type;
    const char* name;
    // A script that answers what the page shows once it has it, "loading" until then (never
    // "", which is no answer at all).
    const char* shown;
    const char* expected;
  };
  // The font's load is asked for, then its outcome told once it has one.
  const char* const kFontState =
      "document.fonts.load('25px Kernwell'); var faces = Array.from(document.fonts);"
      "faces.length && faces.every(function (f) { return f.status == 'loaded' || f.status == "
      "'error'; }) ? faces.map(function (f) { return f.status; }).join() + ',' + "
      "document.fonts.check('25px Kernwell') : 'loading'";
  const Case cases[] = {
      {2, "Ming", kFontState, "loaded,true"},
      {8, "Loose Hand.ttf", kFontState, "loaded,true"},
      {7, "Emoji",
       "document.images[0].complete ? 'width ' + document.images[0].naturalWidth : 'loading'",
       "width 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = std::make_shared<FontPreviewWebViewController>();
    preview->setFontType(c.type);
    preview->setFontName(c.name);
    auto navigation = std::make_shared<kw::UINavigationController>(preview);
    navigation->view();
    preview->viewWillAppear(false);
    // "loading" is passed as the answer that still counts as not ready.
    const std::string state = settledAnswer(*preview->webView(), c.shown, "loading");
    EXPECT_EQ(state, c.expected) << (state.empty() ? "the page never answered" : "");
  }
}

// The preview opened from a font row shows its sample sentence on the screen: the text area's
// text is drawn with the page, which was loaded from a string.
TEST_F(WebScreensTest, ThePreviewScreenDrawsItsSampleSentence) {
  addListedFont(fontengine::kFontTypeChinese, "Ming");
  launch();
  runAll({"tab 1", "tap 2.1", "detail 1.0"});
  auto preview = top<FontPreviewWebViewController>();
  ASSERT_TRUE(preview);
  const std::string sentence = preview->getFontPreviewText();
  std::string drawn;
  // Runs on host time until the load ends and the drawing shows the sentence on its own line,
  // indented by four spaces.
  EXPECT_TRUE(kw::testing::spinMainUntilOnHostTime([&] {
    drawn = kw::TextFrontEnd::drawKeyWindow();
    return !preview->webView()->isLoading() &&
           drawn.find("\n    " + sentence + "\n") != std::string::npos;
  })) << drawn;
}

TEST_F(WebScreensTest, AboutShowsTheBundleVersionAndCredits) {
  launch();
  run(kInfoTab);
  std::string about = run("tap 2.0");
  ASSERT_TRUE(top<AboutViewController>()) << about;
  EXPECT_EQ(top<AboutViewController>()->navigationItem()->title(), kw::localized("TXT_ABOUT"));
  const std::string version =
      kw::MainBundle::objectForInfoDictionaryKey("CFBundleVersion").stringValue();
  EXPECT_FALSE(lines(about, "0.0  " + kw::localized("TXT_VERSION") + " | " + version).empty())
      << about;
  // Section 2 lists 12 credit rows, 2.0 through 2.11.
  EXPECT_EQ(lines(about, "2.").size(), 12u) << about;
  EXPECT_FALSE(lines(about, "2.11  ").empty());
  EXPECT_EQ(screenViews().back(), "About");

  std::string tapped = run("tap 2.3");
  // A credit row keeps its selection mark, unlike the version row below.
  EXPECT_FALSE(lines(tapped, "*2.3").empty()) << "a translation row stays selected: " << tapped;
  EXPECT_TRUE(top<AboutViewController>());
  // The version row opens nothing and shows no highlight when tapped.
  std::string tappedVersion = run("tap 0.0");
  EXPECT_TRUE(openedURLs_.empty());
  EXPECT_FALSE(lines(tappedVersion, "0.0  " + kw::localized("TXT_VERSION")).empty())
      << tappedVersion;
  EXPECT_TRUE(lines(tappedVersion, "*0.0").empty()) << tappedVersion;
  run("tap 1.0");
  // Row 1.0 opens the icon designer's page outside the app.
  EXPECT_EQ(openedURLs_, std::vector<std::string>{kIconDesignerPageURL});
  EXPECT_TRUE(top<AboutViewController>());
}

}  // namespace
