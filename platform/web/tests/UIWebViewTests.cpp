// The web view over the real engine, against a local HTTP server on 127.0.0.1: scripts and
// their answers, load outcomes (finish, failure, -999 cancellation, silent stop), every
// navigation offered to the delegate in order from any frame, URL protocols answering pages'
// requests, file: URLs naming device files, requests reaching the network, geometry, visibility,
// taps, snapshots, and pages that never yield.
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceRoot.h"
#include "platform/runloop/RunLoop.h"
#include "platform/testing/Gate.h"
#include "platform/testing/HiddenCase.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/Spin.h"
#include "platform/testing/TemporaryFolder.h"
#include "platform/uikit/TextFrontEnd.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWindow.h"
#include "platform/web/UIWebView.h"
#include "platform/web/URLProtocol.h"
#include "platform/web/engine/URLProtocolRouter.h"
#include "platform/web/engine/WebEngine.h"

namespace kw {

void PrintTo(PageWaitRecord::Ending ending, std::ostream* out) {
  static constexpr const char* kNames[] = {"Answered", "PageGone", "RanOut", "NotWaited"};
  *out << kNames[static_cast<int>(ending)];
}

namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;
using kw::testing::spinMainUntil;

// Pages answer when the engine's processes get to them, much later on a busy machine: a wait
// ends on its event, the clock being only a guard against a test that would hang.
constexpr auto kPatience = std::chrono::seconds(90);

bool waitUntil(const std::function<bool()>& done) {
  return spinMainUntil(done, kPatience);
}

Reply html(std::string body) {
  return Reply{200, std::move(body), "text/html; charset=utf-8", {}};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records every delegate call as a line: "ask <type> <url>", "start", "finish",
// "fail <code> <failing url>". gmsg navigations are refused, as the ads library does.
class RecordingDelegate : public UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(UIWebView&, const URLRequest& request,
                                         UIWebViewNavigationType type) override {
    events.push_back("ask " + std::to_string(type) + " " + request.url);
    requests.push_back(request);
    // "main" for the page's own document, else the page the frame is in.
    documents.push_back(request.mainDocumentURL == request.url ? "main" : request.mainDocumentURL);
    if (request.url.rfind("gmsg:", 0) == 0) {
      messages.push_back(request.url);
      return false;
    }
    return !refuse || !refuse(request.url);
  }
  void webViewDidStartLoad(UIWebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(UIWebView&) override {
    events.push_back("finish");
    ++ended;
  }
  void webViewDidFailLoadWithError(UIWebView&, const Error& error) override {
    auto found = error.userInfo.find(web::kURLErrorFailingURLStringKey);
    const Value* url = found != error.userInfo.end() ? &found->second : nullptr;
    events.push_back("fail " + std::to_string(error.code) + " " +
                     (url && url->asString() ? *url->asString() : std::string("?")));
    lastError = error;
    ++ended;
  }

  std::vector<std::string> events;
  std::vector<URLRequest> requests;
  std::vector<std::string> documents;
  std::vector<std::string> messages;
  std::function<bool(const std::string&)> refuse;
  Error lastError;
  int ended = 0;
};

class UIWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webView_ = std::make_shared<UIWebView>(CGRectMake(0, 0, 320, 50));
    delegate_ = std::make_shared<RecordingDelegate>();
    webView_->setDelegate(delegate_);
  }

  // Waits for the next load to end (finish or failure).
  void waitForLoad() {
    int before = ended_;
    ASSERT_TRUE(waitUntil([&] { return delegate_->ended > before; }));
    ended_ = delegate_->ended;
  }
  void loadHTML(std::string source, std::string base = "") {
    webView_->loadHTMLString(std::move(source), std::move(base));
    waitForLoad();
  }
  void load(const std::string& url) {
    webView_->loadRequest(web::requestWithURL(url));
    waitForLoad();
  }
  std::string eval(std::string_view script) {
    return webView_->stringByEvaluatingJavaScriptFromString(script);
  }
  // How many requests for `path` the server received.
  size_t requestsTo(const std::string& path) const {
    const auto requests = server_.requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const RecordedRequest& r) { return r.path == path; }));
  }
  // Runs the main loop until `script` answers "true" in the page.
  bool waitForScript(std::string_view script) {
    return waitUntil([&] { return eval(script) == "true"; });
  }

  LocalHttpServer server_;
  std::shared_ptr<UIWebView> webView_;
  std::shared_ptr<RecordingDelegate> delegate_;
  int ended_ = 0;
};

TEST_F(UIWebViewTest, EvaluatesScriptsToText) {
  loadHTML("<title>T</title><body>x</body>");
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"1 + 1", "2"},
      {"1.5", "1.5"},
      {"'text'", "text"},
      {"true", "true"},
      {"undefined", ""},
      {"null", ""},
      {"({a: 1})", ""},
      {"[1, 2]", ""},
      {"throw new Error('boom')", ""},
      {"syntax error here", ""},
      {"document.title", "T"},
      {"var kept = 7; kept", "7"},
      {"kept * 2", "14"},
      {"'caf\xC3\xA9 \xF0\x9F\x98\x80'", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"document.body.innerHTML", "x"},
      // The view's frame is the page's viewport.
      {"innerWidth + 'x' + innerHeight", "320x50"},
      {"typeof document.implementation.createHTMLDocument", "function"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
  // Texts that are not whole UTF-16 (half of a character, as a string cut inside an emoji
  // holds) and texts holding NUL come back whole: the half as U+FFFD, the NUL as it is.
  const std::pair<const char*, std::string> texts[] = {
      {"'\\uD83Dx'", "\xEF\xBF\xBDx"},
      {"'x\\uDE00y'", "x\xEF\xBF\xBDy"},
      {"'\\uD83D\\uDE00'.slice(1) + 'z'", "\xEF\xBF\xBDz"},
      {"'a\\u0000b'", std::string("a\0b", 3)},
  };
  for (const auto& [script, text] : texts) EXPECT_EQ(eval(script), text) << script;
  EXPECT_EQ(eval("navigator.userAgent"), UIWebView::defaultUserAgent());
  EXPECT_EQ(webView_->title(), "T");
  EXPECT_EQ(webView_->visibleText(), "x");
}

// With a page shown and nothing happening, the main loop sleeps: the engine's watcher wakes it
// only when the engine has work, not for its own bookkeeping, also while the engine has a
// timer that is not yet due (its deadline then moves with every pass).
// Nothing to show is an empty page, loaded and finished as any other.
TEST_F(UIWebViewTest, EmptyDataLoadsAnEmptyPage) {
  loadHTML("<title>Before</title><p>shown</p>");
  for (const char* type : {"text/html", "text/plain"}) {
    SCOPED_TRACE(type);
    delegate_->events.clear();
    webView_->loadData("", type, "", "");
    waitForLoad();
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"ask 5 about:blank", "start", "finish"}));
    EXPECT_EQ(eval("document.title + '|' + document.body.innerHTML"), "|");
  }
}

TEST_F(UIWebViewTest, AnIdlePageLetsTheMainLoopSleep) {
  loadHTML("<title>Still</title><p>nothing moves here</p>");
  EXPECT_EQ(eval("document.title"), "Still");
  const guint later = g_timeout_add(
      60000, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  RunLoop& main = RunLoop::main();
  auto keepAlive = Port::make();  // the loop runs its whole time, as the application's does
  main.addPort(keepAlive);
  main.runUntil(Clock::later(Clock::current().now(), std::chrono::milliseconds(300)));
  int passes = 0;
  uint64_t counter = main.addObserver([&] {
    ++passes;
    return false;
  });
  // The engine gets a little work (a timer of its own fires once), then none again.
  int fired = 0;
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_REMOVE;
      },
      &fired);
  main.runUntil(Clock::later(Clock::current().now(), std::chrono::seconds(1)));
  main.removeObserver(counter);
  main.removePort(keepAlive);
  EXPECT_EQ(fired, 1);
  g_source_remove(later);
  // The engine has a few timers of its own; a loop that never sleeps makes thousands of passes.
  EXPECT_LT(passes, 200);
}

TEST_F(UIWebViewTest, LoadEventsAndReadyHandlersRunBeforeTheDelegateHearsOfTheFinish) {
  std::string order;
  struct Probe : RecordingDelegate {
    std::string* order;
    void webViewDidFinishLoad(UIWebView& webView) override {
      *order = webView.stringByEvaluatingJavaScriptFromString("events.join(',')");
      RecordingDelegate::webViewDidFinishLoad(webView);
    }
  };
  auto probe = std::make_shared<Probe>();
  probe->order = &order;
  webView_->setDelegate(probe);
  webView_->loadHTMLString(
      "<script>var events = [document.readyState];"
      "document.addEventListener('DOMContentLoaded', function () { events.push('ready'); });"
      "window.addEventListener('load', function (e) { events.push('listener:' + "
      "document.readyState); });"
      "</script><body onload=\"events.push('body')\"><p>x</p></body>",
      "");
  ASSERT_TRUE(waitUntil([&] { return probe->ended > 0; }));
  EXPECT_EQ(order, "loading,ready,listener:complete,body");
  EXPECT_EQ(probe->events, (std::vector<std::string>{"ask 5 about:blank", "start", "finish"}));
}

TEST_F(UIWebViewTest, FailedLoadsReportURLErrorsNamingTheURL) {
  std::string closed;
  {
    LocalHttpServer gone;
    closed = gone.url("/page");
  }
  struct Case {
    std::string url;
    int64_t code;
  } cases[] = {
      {closed, kURLErrorCannotConnectToHost},
      // A port the engine will not connect to is a failure too, not a navigation refused.
      {"http://127.0.0.1:1/core", kURLErrorCannotConnectToHost},
      // A scheme of the application's own, allowed by the delegate: nothing can show it.
      {"itms-apps://app/1", kURLErrorUnsupportedURL},
  };
  for (const Case& c : cases) {
    load(c.url);
    EXPECT_EQ(delegate_->lastError.domain, kURLErrorDomain);
    EXPECT_EQ(delegate_->lastError.code, c.code) << c.url;
    EXPECT_EQ(delegate_->events.back(), "fail " + std::to_string(c.code) + " " + c.url);
    EXPECT_FALSE(delegate_->lastError.localizedDescription().empty());
    EXPECT_FALSE(webView_->isLoading());
  }
  // A server's error page is still a page.
  server_.on("GET", "/missing", Reply{404, "<title>Not here</title>", "text/html", {}});
  load(server_.url("/missing"));
  EXPECT_EQ(delegate_->events.back(), "finish");
  EXPECT_EQ(webView_->title(), "Not here");
}

TEST_F(UIWebViewTest, ANewerLoadCancelsTheOlderWithMinus999AndStopIsSilent) {
  auto gate = std::make_shared<testing::Gate>();
  server_.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return html("<title>Slow</title>");
  });
  server_.on("GET", "/after", html("<title>After</title>"));
  webView_->loadRequest(web::requestWithURL(server_.url("/slow")));
  ASSERT_TRUE(waitUntil([&] { return server_.requestCount() >= 1; }));
  EXPECT_TRUE(webView_->isLoading());
  webView_->loadHTMLString("<title>Now</title>", "");
  ASSERT_TRUE(waitUntil([&] { return delegate_->events.back() == "finish"; }));
  // A load the application starts ends the one in flight at once, before it is offered.
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"ask 5 " + server_.url("/slow"), "start",
                                                         "fail -999 " + server_.url("/slow"),
                                                         "ask 5 about:blank", "start", "finish"}));
  EXPECT_EQ(webView_->title(), "Now");

  // Stopping ends the load in flight without a word to the delegate.
  delegate_->events.clear();
  webView_->loadRequest(web::requestWithURL(server_.url("/slow?again")));
  ASSERT_TRUE(waitUntil(
      [&] { return server_.requestCount() == 2 && delegate_->events.back() == "start"; }));
  webView_->stopLoading();
  EXPECT_FALSE(webView_->isLoading());
  gate->release();
  ended_ = delegate_->ended;
  load(server_.url("/after"));
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 " + server_.url("/slow?again"), "start",
                                      "ask 5 " + server_.url("/after"), "start", "finish"}));
  EXPECT_EQ(webView_->title(), "After");
}

// A load stopped before the engine got to it goes no further and is never offered: the next
// load is the first the delegate hears of, and the view is not left loading.
TEST_F(UIWebViewTest, ALoadStoppedAtOnceIsNeverOfferedNorLeftLoading) {
  server_.on("GET", "/stopped", html("<title>Stopped</title>"));
  server_.on("GET", "/after", html("<title>After</title>"));
  loadHTML("<title>Before</title>");
  const std::function<void()> loads[] = {
      [&] { webView_->loadRequest(web::requestWithURL(server_.url("/stopped"))); },
      [&] { webView_->loadHTMLString("<title>Stopped</title>", ""); },
  };
  for (const auto& startLoad : loads) {
    delegate_->events.clear();
    startLoad();
    webView_->stopLoading();
    EXPECT_FALSE(webView_->isLoading());
    load(server_.url("/after"));
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"ask 5 " + server_.url("/after"), "start", "finish"}));
    EXPECT_EQ(webView_->title(), "After");
    EXPECT_FALSE(webView_->isLoading());
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/stopped");
}

TEST_F(UIWebViewTest, MessagesFromTheMainFrameFramesAndWindowOpenReachTheDelegateInOrder) {
  const std::string creative = server_.url("/creative.html");
  loadHTML(
      "<body><iframe src='gmsg://frame/zero'></iframe><script>"
      "function burst() {"
      "  for (var i = 0; i < 200; i++) {"
      "    var f = document.createElement('iframe'); f.src = 'gmsg://burst/' + i;"
      "    document.body.appendChild(f); } }"
      "</script></body>",
      creative);
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 1; }));
  EXPECT_EQ(delegate_->messages[0], "gmsg://frame/zero");
  // Inside a frame the request names the creative as its referrer.
  EXPECT_EQ(delegate_->requests.back().valueForHTTPHeaderField("Referer"), creative);

  eval("location.href = 'gmsg://main/one?a=1'");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 2; }));
  eval("window.open('gmsg://open/two')");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 3; }));
  eval("burst()");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 203; }));
  EXPECT_EQ(delegate_->messages[1], "gmsg://main/one?a=1");
  EXPECT_EQ(delegate_->messages[2], "gmsg://open/two");
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(delegate_->messages[3 + i], "gmsg://burst/" + std::to_string(i));
  // The page's own document, its frames (each naming the page around it) and window.open
  // (which loads in the view, as the page's document).
  std::vector<std::string> expected = {"main", creative, "main", "main"};
  expected.insert(expected.end(), 200, creative);
  EXPECT_EQ(delegate_->documents, expected);
  // Refused navigations leave the page where it is.
  EXPECT_EQ(eval("location.href"), creative);
  EXPECT_EQ(delegate_->ended, 1);
}

TEST_F(UIWebViewTest, EachNavigationSaysWhetherItIsOfThePageOrOfAFrame) {
  const std::string page = server_.url("/page.html");
  server_.on("GET", "/page.html",
             html("<body><iframe id=a src='/inner.html'></iframe><script>"
                  "function message(url) {"  // the usual bridge: a frame made and dropped
                  "  var f = document.createElement('iframe'); f.src = url;"
                  "  document.body.appendChild(f); f.parentNode.removeChild(f); }"
                  "</script></body>"));
  server_.on("GET", "/inner.html", html("<iframe src='gmsg://nested'></iframe>"));
  load(page);
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 1; }));
  // A message to an address a frame had before is still the page's when the page sends it.
  eval(
      "message('gmsg://bridge/1'); location.href = 'gmsg://nested';"
      "document.getElementById('a').src = 'gmsg://moved'; message('gmsg://bridge/2')");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 5; }));
  std::vector<std::string> asked(delegate_->events.begin(), delegate_->events.end());
  asked.erase(std::remove_if(asked.begin(), asked.end(),
                             [](const std::string& e) { return e.rfind("ask ", 0) != 0; }),
              asked.end());
  ASSERT_EQ(asked.size(), delegate_->documents.size());
  std::vector<std::string> seen;
  for (size_t i = 0; i < asked.size(); ++i)
    seen.push_back(asked[i].substr(6) + " " + delegate_->documents[i]);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "gmsg://bridge/1 " + page,
                      "gmsg://bridge/2 " + page,
                      "gmsg://moved " + page,
                      "gmsg://nested " + page,
                      "gmsg://nested main",
                      server_.url("/inner.html") + " " + page,
                      page + " main",
                  }))
      << ::testing::PrintToString(delegate_->events);
}

// The page's next task waits on the server (synchronous requests held there until the test
// lets them go), so the page answers no round trip meanwhile; the frame's own address, told
// before, already says whose navigation it is.
TEST_F(UIWebViewTest, AFramesMessageReachesTheDelegateWhileThePageIsBusy) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  server_.on("GET", "/page.html", html("<body>busy page</body>"));
  // Each request is held a few seconds at most (the engine ends a synchronous request that
  // takes much longer); the page asks again until the answer is "done".
  server_.on("GET", "/held", [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    const bool done = released.wait_for(lock, std::chrono::seconds(3), [&] { return release; });
    return Reply{200, done ? "done" : "again", "text/plain", {}};
  });
  load(server_.url("/page.html"));
  // The frame's address is told in the microtask before the one that waits, in the same task:
  // no round trip can come between.
  eval(
      "setTimeout(function () {"
      "  var f = document.createElement('iframe'); f.src = 'gmsg://frame/busy';"
      "  document.body.appendChild(f);"
      "  Promise.resolve().then(function () {"
      "    for (var i = 0; i < 100; i++) {"
      "      var x = new XMLHttpRequest(); x.open('GET', '/held', false); x.send();"
      "      if (x.responseText === 'done') break; } }); }, 0); 1");
  const bool heard = waitUntil([&] { return !delegate_->messages.empty(); });
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(heard) << "the frame's message waited for the busy page";
  EXPECT_EQ(delegate_->messages[0], "gmsg://frame/busy");
  EXPECT_EQ(delegate_->documents.back(), server_.url("/page.html"));
  EXPECT_TRUE(waitUntil([&] { return eval("document.body.textContent") == "busy page"; }));
}

TEST_F(UIWebViewTest, TappedLinksNavigateAndHistoryWalksBackAndForward) {
  server_.on("GET", "/first",
             html("<title>First</title><a id=next href='/second#top'>next</a>"
                  "<a id=held href='/third'>held</a><script>"
                  "document.getElementById('held').addEventListener('click',"
                  "function (e) { e.preventDefault(); });</script>"));
  server_.on("GET", "/second", html("<title>Second</title>"));
  load(server_.url("/first"));
  EXPECT_FALSE(webView_->canGoBack());
  EXPECT_TRUE(webView_->tapElementWithId("held"));  // its listener keeps the page
  EXPECT_FALSE(webView_->tapElementWithId("missing"));
  ASSERT_TRUE(webView_->tapElementWithId("next"));
  waitForLoad();
  EXPECT_EQ(webView_->title(), "Second");
  const URLRequest& tapped = delegate_->requests.back();
  EXPECT_EQ(tapped.url, server_.url("/second#top"));
  EXPECT_EQ(tapped.valueForHTTPHeaderField("Referer"), server_.url("/first"));
  EXPECT_EQ(tapped.valueForHTTPHeaderField("User-Agent"), UIWebView::defaultUserAgent());
  RecordedRequest fetched = server_.requests().back();
  EXPECT_EQ(fetched.path, "/second");
  EXPECT_EQ(fetched.header("User-Agent"), UIWebView::defaultUserAgent());
  EXPECT_TRUE(webView_->canGoBack());

  webView_->goBack();
  waitForLoad();
  EXPECT_EQ(webView_->title(), "First");
  EXPECT_TRUE(webView_->canGoForward());
  webView_->goForward();
  waitForLoad();
  EXPECT_EQ(webView_->title(), "Second");
  webView_->reload();
  waitForLoad();
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 " + server_.url("/first"), "start", "finish",
                                      "ask 0 " + server_.url("/second#top"), "start", "finish",
                                      "ask 2 " + server_.url("/first"), "start", "finish",
                                      "ask 2 " + server_.url("/second#top"), "start", "finish",
                                      "ask 3 " + server_.url("/second#top"), "start", "finish"}));
}

TEST_F(UIWebViewTest, ClearedHistoryForgetsBackAndForwardUntilTheNextNavigation) {
  server_.on("GET", "/a", html("<title>A</title>"));
  server_.on("GET", "/b", html("<title>B</title>"));
  server_.on("GET", "/c", html("<title>C</title>"));
  load(server_.url("/a"));
  load(server_.url("/b"));
  load(server_.url("/c"));
  webView_->goBack();
  waitForLoad();
  ASSERT_TRUE(webView_->canGoBack());
  ASSERT_TRUE(webView_->canGoForward());
  webView_->clearHistory();
  EXPECT_FALSE(webView_->canGoBack());
  EXPECT_FALSE(webView_->canGoForward());
  webView_->goBack();  // nothing to go back to: no load starts
  EXPECT_FALSE(webView_->isLoading());
  EXPECT_EQ(webView_->title(), "B");
  load(server_.url("/c"));
  EXPECT_TRUE(webView_->canGoBack());
  webView_->goBack();
  waitForLoad();
  EXPECT_EQ(webView_->title(), "B");
  EXPECT_FALSE(webView_->canGoBack());
  EXPECT_TRUE(webView_->canGoForward());
}

TEST_F(UIWebViewTest, RequestsWithOtherMethodsAndBodiesAreSentAsAsked) {
  server_.on("POST", "/submit", [](const RecordedRequest& request) {
    return html("<title>" + request.method + " [" + request.body + "]</title>");
  });
  server_.on("PUT", "/submit", [](const RecordedRequest& request) {
    return html("<title>" + request.method + " [" + request.body + "]</title>");
  });
  struct Case {
    const char* method;
    std::string body;
  } cases[] = {{"POST", "a=1&b=caf%C3%A9"}, {"PUT", "{\"k\":[1,2]}"}, {"POST", ""}};
  for (const Case& c : cases) {
    delegate_->events.clear();
    URLRequest request = web::requestWithURL(server_.url("/submit?q=1"));
    request.method = c.method;
    request.body = Data(c.body.begin(), c.body.end());
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    request.setValueForHTTPHeaderField("yes", "X-Kernwell-Test");
    webView_->loadRequest(request);
    EXPECT_TRUE(webView_->isLoading());
    waitForLoad();
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"ask 5 " + request.url, "start", "finish"}));
    // The delegate saw the request as asked; the server got it whole.
    EXPECT_EQ(delegate_->requests.back().method, c.method);
    EXPECT_EQ(delegate_->requests.back().valueForHTTPHeaderField("X-Kernwell-Test"), "yes");
    RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.query, "q=1");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.header("X-Kernwell-Test"), "yes");
    EXPECT_EQ(sent.header("User-Agent"), UIWebView::defaultUserAgent());
    // The answer is the page, at the address that answered.
    EXPECT_EQ(webView_->title(), std::string(c.method) + " [" + c.body + "]");
    EXPECT_EQ(eval("location.href"), request.url);
    EXPECT_EQ(webView_->request()->method, c.method);
  }

  // Reloading sends the request again, offered as a resubmission.
  delegate_->events.clear();
  webView_->reload();
  waitForLoad();
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 4 " + server_.url("/submit?q=1"), "start", "finish"}));
  EXPECT_EQ(server_.requests().back().method, "POST");
  EXPECT_EQ(server_.requests().back().header("X-Kernwell-Test"), "yes");
  size_t sent = server_.requestCount();

  // Refused, nothing is sent; a server that is gone is a failed load naming the URL.
  delegate_->refuse = [](const std::string&) { return true; };
  URLRequest refused = web::requestWithURL(server_.url("/submit"));
  refused.method = "POST";
  webView_->loadRequest(refused);
  ASSERT_TRUE(waitUntil([&] { return delegate_->events.back() == "ask 5 " + refused.url; }));
  delegate_->refuse = nullptr;
  std::string closed;
  {
    LocalHttpServer gone;
    closed = gone.url("/submit");
  }
  URLRequest failing = web::requestWithURL(closed);
  failing.method = "POST";
  failing.body = Data{'x'};
  webView_->loadRequest(failing);
  waitForLoad();
  EXPECT_EQ(delegate_->events.back(),
            "fail " + std::to_string(kURLErrorCannotConnectToHost) + " " + closed);
  EXPECT_EQ(server_.requestCount(), sent);
  EXPECT_FALSE(webView_->isLoading());
}

// Answers "mraid.js" for pages of the creative's server, as the ads library does: the class
// looks at the request's Referer.
class MRAIDProtocol : public web::URLProtocol {
 public:
  using URLProtocol::URLProtocol;
  static bool canInitWithRequest(const web::URLRequest& request) {
    const std::string& url = request.url;
    return url.size() >= 9 && url.compare(url.size() - 9, 9, "/mraid.js") == 0 &&
           request.valueForHTTPHeaderField("Referer").has_value();
  }
  void startLoading() override {
    web::URLResponse response;
    response.url = request().url;
    response.mimeType = "application/javascript";
    client().didReceiveResponse(response);
    client().didLoadData("window.mraid = {served: " +
                         nlohmannQuote(request().valueForHTTPHeaderField("Referer").value_or("")) +
                         ", fire: function (name) { location.href = 'gmsg://mraid?a=' + name; }};");
    client().didFinishLoading();
  }

 private:
  static std::string nlohmannQuote(const std::string& text) { return "'" + text + "'"; }
};

TEST_F(UIWebViewTest, ACreativesMraidScriptIsAnsweredByItsURLProtocolFromAnyFrame) {
  web::URLProtocol::registerClass<MRAIDProtocol>("MRAIDProtocol");
  server_.on("GET", "/frame.html",
             html("<script src='mraid.js'></script><script>"
                  "parent.postMessage('frame:' + (window.mraid ? 'mraid' : 'none'), '*');"
                  "</script>"));
  server_.on("GET", "/other.js", Reply{200, "var other = 1;", "application/javascript", {}});
  loadHTML(
      "<script src='mraid.js'></script><script src='/other.js'></script><script>"
      "var heard = [];"
      "window.addEventListener('message', function (e) { heard.push(e.data); });"
      "var xhr = new XMLHttpRequest(); xhr.open('GET', '" +
          server_.url("/mraid.js") +
          "'); xhr.onload = function () { heard.push('xhr:' + xhr.status + ':' + "
          "(xhr.responseText.indexOf('window.mraid') == 0)); }; xhr.send();"
          "</script><iframe src='/frame.html'></iframe>",
      server_.url("/creative.html"));
  ASSERT_TRUE(waitForScript("heard.length == 2"));
  web::URLProtocol::unregisterClass("MRAIDProtocol");
  EXPECT_EQ(eval("mraid.served"), server_.url("/creative.html"));
  EXPECT_EQ(eval("other"), "1");
  EXPECT_EQ(eval("heard.sort().join(',')"), "frame:mraid,xhr:200:true");
  // The page talks back with gmsg messages; the host answers with script.
  eval("mraid.fire('open')");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages.size() >= 1; }));
  EXPECT_EQ(delegate_->messages[0], "gmsg://mraid?a=open");
  EXPECT_EQ(eval("window.answer = 'from host'; document.title = answer; document.title"),
            "from host");
  // Only what no protocol answered reached the server.
  std::vector<std::string> paths;
  for (const auto& request : server_.requests()) paths.push_back(request.path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());  // preloads ask again
  EXPECT_EQ(paths, (std::vector<std::string>{"/frame.html", "/other.js"}));
}

// A page's request for an address too long to be asked about goes to the network as it is,
// and the requests after it, of every page in that web process, still reach URL protocols.
TEST_F(UIWebViewTest, AnEnormousAddressLeavesURLProtocolsAnsweringTheRequestsAfterIt) {
  web::URLProtocol::registerClass<MRAIDProtocol>("MRAIDProtocol");
  server_.on("GET", "/pixel", Reply{200, "", "image/gif", {}});
  const std::string query(70 * 1024, 'q');
  loadHTML("<title>Tracked</title><img src='/pixel?" + query + "'>", server_.url("/tracked.html"));
  loadHTML("<script src='mraid.js'></script>", server_.url("/creative.html"));
  EXPECT_EQ(eval("window.mraid ? mraid.served : 'none'"), server_.url("/creative.html"));
  web::URLProtocol::unregisterClass("MRAIDProtocol");
}

// No one sees a page's dialogs: each is answered at once, as by a user who dismisses it, and
// the page goes on.
TEST_F(UIWebViewTest, APagesDialogsAreDismissedAndThePageGoesOn) {
  loadHTML("<title>Asking</title>");
  struct Case {
    const char* script;
    const char* answer;
  };
  const Case cases[] = {
      {"String(alert('Hello'))", "undefined"},
      {"String(confirm('Sure?'))", "false"},
      {"String(prompt('Name?', 'Someone'))", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.answer) << c.script;
  loadHTML("<script>alert('Loading'); document.title = 'Loaded';</script>");
  EXPECT_EQ(delegate_->events.back(), "finish");
  EXPECT_EQ(eval("document.title"), "Loaded");
  // A page that asks whether to be left, after the user touched it, is left.
  eval(
      "addEventListener('beforeunload', function (e) { e.preventDefault(); "
      "e.returnValue = 'Stay?'; });");
  ASSERT_TRUE(webView_->tapAtPoint({5, 5}));
  loadHTML("<title>Next</title>");
  EXPECT_EQ(eval("document.title"), "Next");
}

// Web views over a fresh device root that holds a picture of 3 x 2 pixels at a device path,
// with the same picture in a host folder outside the root.
class UIWebViewDeviceFilesTest : public UIWebViewTest {
 protected:
  void SetUp() override {
    root_ = makeTemporaryFolder("kernwell-root");
    outside_ = makeTemporaryFolder("kernwell-outside");
    ASSERT_FALSE(root_.empty() || outside_.empty());
    DeviceRoot::setPath(root_);
    UIWebViewTest::SetUp();
    const Data png = picture();
    writeHostFile(root_ / "private/var/mobile/Media/shown picture.png", png);
    writeHostFile(outside_ / "host.png", png);
  }
  void TearDown() override {
    testing::removeFolderTree(root_);
    testing::removeFolderTree(outside_);
  }

  static Data picture() {
    auto image = UIImage::imageWithPixels(3, 2, std::vector<uint8_t>(3 * 2 * 4, 0x80));
    return image ? UIImagePNGRepresentation(*image).value_or(Data()) : Data();
  }
  static void writeHostFile(const std::filesystem::path& path, const Data& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  // The natural width of each image once every image of the page has loaded or failed.
  std::vector<std::string> naturalWidths(const std::vector<std::string>& sources) {
    std::string page;
    for (const std::string& source : sources) page += "<img src='" + source + "'>";
    loadHTML(page);
    EXPECT_TRUE(waitForScript(
        "Array.prototype.every.call(document.images, function (i) { return i.complete; })"));
    std::vector<std::string> widths;
    for (size_t i = 0; i < sources.size(); ++i)
      widths.push_back(eval("document.images[" + std::to_string(i) + "].naturalWidth"));
    return widths;
  }

  std::filesystem::path root_;
  std::filesystem::path outside_;
};

TEST_F(UIWebViewDeviceFilesTest, APageWithoutABaseShowsTheDeviceFilesItsFileURLsName) {
  struct Case {
    std::string source;
    const char* width;
  };
  const std::string outsideName = outside_.filename().string();
  std::filesystem::create_directories(root_ / "private/var/mobile/Links");
  std::filesystem::create_directory_symlink(outside_, root_ / "private/var/mobile/Links/host");
  std::filesystem::create_directory_symlink("../../../../../" + outsideName,
                                            root_ / "private/var/mobile/Links/up");
  const Case cases[] = {
      {"file:///private/var/mobile/Media/shown%20picture.png", "3"},
      // The device's /var is its /private/var.
      {"file:/var/mobile/Media/shown%20picture.png", "3"},
      // A query asks past the cache; the file is the same.
      {"file:///private/var/mobile/Media/shown%20picture.png?rnd=1700000000000", "3"},
      {"file://localhost/private/var/mobile/Media/shown%20picture.png", "3"},
      {"file:///private/var/mobile/Media/missing.png", "0"},
      // Host files are never reached: by their own path, by climbing above the root, or
      // through links inside the root.
      {"file://" + (outside_ / "host.png").string(), "0"},
      {"file:///..%2F" + outsideName + "/host.png", "0"},
      {"file:///private/var/mobile/Media/..%2F..%2F..%2F..%2F..%2F" + outsideName + "/host.png",
       "0"},
      {"file:///private/var/mobile/Links/host/host.png", "0"},
      {"file:///private/var/mobile/Links/up/host.png", "0"},
  };
  std::vector<std::string> sources;
  for (const Case& c : cases) sources.push_back(c.source);
  const std::vector<std::string> widths = naturalWidths(sources);
  ASSERT_EQ(widths.size(), std::size(cases));
  for (size_t i = 0; i < widths.size(); ++i)
    EXPECT_EQ(widths[i], cases[i].width) << cases[i].source;
  // The page is still the blank page for the view and its delegate.
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"ask 5 about:blank", "start", "finish"}));
  ASSERT_TRUE(webView_->request());
  EXPECT_EQ(webView_->request()->url, "about:blank");
}

TEST_F(UIWebViewDeviceFilesTest, APageWithoutABaseShowsDeviceFilesButCannotReadThem) {
  const std::string device = "///private/var/mobile/Media/shown%20picture.png";
  loadHTML(
      "<script>var read = [];"
      "['file:" +
      device + "', '" + web::URLProtocolRouter::kDeviceFileScheme + ":" + device +
      "'].forEach(function (url) {"
      "  var xhr = new XMLHttpRequest(); xhr.open('GET', url);"
      "  xhr.onloadend = function () { read.push(xhr.status + ':' + xhr.responseText.length); };"
      "  try { xhr.send(); } catch (e) { read.push('refused'); } });</script>");
  ASSERT_TRUE(waitForScript("read.length == 2"));
  EXPECT_EQ(eval("read.every(function (r) { return r == '0:0' || r == 'refused'; })"), "true")
      << eval("read.join()");
}

TEST_F(UIWebViewDeviceFilesTest, APageFromTheNetworkReadsNoDeviceFiles) {
  const std::string device = "///private/var/mobile/Media/shown%20picture.png";
  const Data png = picture();
  server_.on("GET", "/picture.png",
             Reply{200, std::string(png.begin(), png.end()), "image/png", {}});
  loadHTML("<img src='/picture.png'><img src='file:" + device + "'><img src='" +
               web::URLProtocolRouter::kDeviceFileScheme + ":" + device + "'>",
           server_.url("/page.html"));
  ASSERT_TRUE(waitForScript(
      "Array.prototype.every.call(document.images, function (i) { return i.complete; })"));
  EXPECT_EQ(eval("Array.prototype.map.call(document.images, function (i) { return "
                 "i.naturalWidth; }).join()"),
            "3,0,0");
}

TEST_F(UIWebViewDeviceFilesTest, AFileURLLoadedAsThePageShowsTheDeviceFile) {
  const std::string page = "<title>Kept</title>";
  writeHostFile(root_ / "private/var/mobile/Media/page.html", Data(page.begin(), page.end()));
  const std::string hostPage = "<title>Host</title>";
  writeHostFile(outside_ / "page.html", Data(hostPage.begin(), hostPage.end()));
  const std::string device = "file:///var/mobile/Media/page.html";
  load(device);
  EXPECT_EQ(eval("document.title"), "Kept");
  EXPECT_EQ(webView_->request()->url, device);
  const std::string host = "file://" + (outside_ / "page.html").string();
  load(host);
  EXPECT_EQ(eval("document.title"), "Kept");  // the device's page stays
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{
                "ask 5 " + device, "start", "finish", "ask 5 " + host, "start",
                "fail " + std::to_string(web::kURLErrorFileDoesNotExist) + " " + host}));
}

// window.open loads in the view, so it may open only what the page could navigate its own top
// to: a page from the network no device file, no page opens a data: page. The delegate is asked
// first either way. Each refused open is followed by one to a web page, which is then shown.
TEST_F(UIWebViewDeviceFilesTest, WindowOpenOpensOnlyWhatThePageCouldNavigateTo) {
  const std::string device = "file:///var/mobile/Media/page.html";
  const std::string page = "<title>Device</title>";
  writeHostFile(root_ / "private/var/mobile/Media/page.html", Data(page.begin(), page.end()));
  server_.on("GET", "/next.html", html("<title>Next</title>"));
  const std::string next = server_.url("/next.html");
  const std::string data = "data:text/html,%3Ctitle%3EData%3C/title%3E";
  struct Case {
    std::string base;  // "" for a page given without a base
    std::string target;
    std::string shown;  // the title once both opens are decided
  };
  const Case cases[] = {
      {server_.url("/page.html"), device, "Next"},
      {server_.url("/page.html"), data, "Next"},
      {"", data, "Next"},
      {server_.url("/page.html"), next, "Next"},
      {"", device, "Device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " opens " + c.target);
    loadHTML("<title>Opener</title>", c.base);
    const size_t mark = delegate_->events.size();
    const bool refused = c.shown == "Next" && c.target != next;
    eval("window.open('" + c.target + "')");
    if (refused) {
      ASSERT_TRUE(waitUntil([&] { return delegate_->events.size() > mark; }));
      eval("window.open('" + next + "')");
    }
    ASSERT_TRUE(waitUntil(
        [&] { return delegate_->events.size() > mark && delegate_->events.back() == "finish"; }));
    ended_ = delegate_->ended;
    EXPECT_EQ(eval("document.title"), c.shown);
    std::vector<std::string> expected = {"ask 5 " + c.target};
    if (refused) expected.push_back("ask 5 " + next);
    expected.insert(expected.end(), {"start", "finish"});
    EXPECT_EQ(std::vector<std::string>(delegate_->events.begin() + static_cast<long>(mark),
                                       delegate_->events.end()),
              expected);
  }
}

TEST(DevicePathOfFileURLTest, NamesTheDevicePathWithThePhonesOwnLinks) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///private/var/x.png", "/private/var/x.png"},
      {"file:/var/mobile/a%20b.ttc", "/private/var/mobile/a b.ttc"},
      {"file:///var", "/private/var"},
      {"file:///variable/x", "/variable/x"},
      {"file:///tmp/x", "/private/var/tmp/x"},
      {"FILE://LOCALHOST/etc/hosts", "/private/etc/hosts"},
      {"file:///a.png?rnd=1#top", "/a.png"},
      {"file://", "/"},
      // Kept for the device root to refuse.
      {"file:///..%2Fx", "/../x"},
      {"file://elsewhere/x", std::nullopt},
      {"file:relative", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///%zz", std::nullopt},
      {"http://host/x", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(web::devicePathOfFileURL(url), path) << url;
}

TEST_F(UIWebViewTest, PixelsRequestsAndFramesReachTheNetwork) {
  server_.on("GET", "/pixel.gif", Reply{200, "GIF89a", "image/gif", {}});
  server_.on("GET", "/api", Reply{200, "{\"ok\":true}", "application/json", {}});
  server_.on("POST", "/beacon", Reply{204, "", "text/plain", {}});
  server_.on("GET", "/frame.html", html("<p>framed</p>"));
  loadHTML(
      "<img src='/pixel.gif?impression=1'><iframe src='/frame.html'></iframe><script>"
      "var got = '';"
      "fetch('/api').then(function (r) { return r.json(); })"
      "  .then(function (j) { got = 'fetch:' + j.ok; });"
      "navigator.sendBeacon('/beacon', 'click');</script>",
      server_.url("/ad.html"));
  ASSERT_TRUE(server_.waitForRequests(4, kPatience));
  ASSERT_TRUE(waitForScript("got == 'fetch:true'"));
  std::vector<std::string> seen;
  for (const auto& request : server_.requests())
    seen.push_back(request.method + " " + request.path);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /api", "GET /frame.html", "GET /pixel.gif",
                                            "POST /beacon"}));
}

TEST_F(UIWebViewTest, FrameVisibilityAndTapsReachThePage) {
  loadHTML(
      "<style>body{margin:0} #b{position:absolute;left:100px;top:10px;width:50px;height:20px}"
      "</style><div id=b></div><script>"
      "var seen = [], sizes = [], visibility = [];"
      "['touchstart','touchend','mousedown','mouseup','click'].forEach(function (type) {"
      "  document.getElementById('b').addEventListener(type, function (e) {"
      "    seen.push(type + (e.isTrusted ? '' : '(untrusted)')); }); });"
      "addEventListener('resize', function () { sizes.push(innerWidth + 'x' + innerHeight); });"
      "document.addEventListener('visibilitychange', function () {"
      "  visibility.push(document.visibilityState); });</script>");
  EXPECT_EQ(eval("document.visibilityState"), "visible");
  ASSERT_TRUE(webView_->tapAtPoint({125, 20}));
  ASSERT_TRUE(waitForScript("seen.indexOf('click') >= 0"));
  EXPECT_EQ(eval("seen.join(',')"), "touchstart,touchend,mousedown,mouseup,click");
  eval("seen = []");
  ASSERT_TRUE(webView_->tapAtPoint({10, 40}));  // beside the block: nothing there hears it
  ASSERT_TRUE(webView_->tapElementWithId("b"));
  ASSERT_TRUE(waitForScript("seen.length == 5"));

  webView_->setFrame(CGRectMake(0, 0, 300, 250));
  ASSERT_TRUE(waitForScript("sizes.indexOf('300x250') >= 0"));
  webView_->setHidden(true);
  ASSERT_TRUE(waitForScript("visibility.join() == 'hidden'"));
  webView_->setHidden(false);
  ASSERT_TRUE(waitForScript("visibility.join() == 'hidden,visible'"));
}

TEST_F(UIWebViewTest, SnapshotsShowWhatThePageDraws) {
  webView_->setFrame(CGRectMake(0, 0, 100, 60));
  webView_->setBackgroundColor(UIColor::clearColor());
  RGBABitmap blank = webView_->drawBitmap();
  ASSERT_EQ(blank.width, 100u);
  ASSERT_EQ(blank.height, 60u);
  EXPECT_EQ(blank.pixel(10, 10), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  loadHTML(
      "<body style='margin:0'><div style='position:absolute;left:20px;top:10px;width:30px;"
      "height:20px;background:#0000ff'></div></body>");
  RGBABitmap shot = webView_->drawBitmap();
  ASSERT_EQ(shot.width, 100u);
  struct Case {
    size_t x, y;
    std::array<uint8_t, 4> rgba;
  } cases[] = {
      {35, 20, {0, 0, 255, 255}},  // inside the block
      {21, 11, {0, 0, 255, 255}},
      {5, 5, {0, 0, 0, 0}},  // the clear background around it
      {60, 40, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(shot.pixel(c.x, c.y), c.rgba) << c.x << "," << c.y;
  EXPECT_EQ(shot.countPixelsEqualTo({0, 0, 255, 255}), 30u * 20u);
  EXPECT_EQ(shot.countPixelsEqualTo({0, 0, 0, 0}), 100u * 60u - 30u * 20u);

  webView_->setBackgroundColor(UIColor::whiteColor());
  EXPECT_EQ(webView_->drawBitmap().pixel(60, 40), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// A bitmap of `width` whose pixels are these, row after row.
RGBABitmap bitmapOf(size_t width, const std::vector<std::array<uint8_t, 4>>& pixels) {
  RGBABitmap bitmap(width, pixels.size() / width);
  for (size_t i = 0; i < pixels.size(); ++i)
    std::copy(pixels[i].begin(), pixels[i].end(), &bitmap.pixels[i * 4]);
  return bitmap;
}

TEST(RGBABitmapTest, CountsPixelsEqualInAllFourBytesWithinItsSize) {
  RGBABitmap bitmap = bitmapOf(3, {
                                      {10, 20, 30, 255},
                                      {10, 20, 30, 254},
                                      {30, 20, 10, 255},
                                      {10, 20, 30, 255},
                                      {0, 0, 0, 0},
                                      {10, 20, 30, 255},
                                  });
  EXPECT_EQ(bitmap.countPixelsEqualTo({10, 20, 30, 255}), 3u);
  EXPECT_EQ(bitmap.countPixelsEqualTo({30, 20, 10, 255}), 1u);
  EXPECT_EQ(bitmap.countPixelsEqualTo({1, 2, 3, 4}), 0u);
  // A buffer shorter than its size says is read only as far as it goes.
  bitmap.pixels.resize(2 * 4 + 2);
  EXPECT_EQ(bitmap.countPixelsEqualTo({10, 20, 30, 255}), 1u);
  EXPECT_EQ(RGBABitmap().countPixelsEqualTo({0, 0, 0, 0}), 0u);
  // A screen-sized bitmap is counted whole, to its last pixel (its count is no multiple of
  // eight, the pixels compared at once).
  RGBABitmap screen(1171, 2532);
  screen.fill(UIColor::whiteColor());
  screen.pixels[screen.pixels.size() - 2] = 0;  // the last pixel's blue
  screen.pixels[8 * 4] = 0;                     // the ninth pixel's red
  EXPECT_EQ(screen.countPixelsEqualTo({255, 255, 255, 255}), 1171u * 2532u - 2u);
}

TEST(RGBABitmapTest, CountsPixelsByHowTheyArePaintedPremultiplied) {
  // Straight-alpha pixels, as the bitmap holds them.
  const RGBABitmap bitmap = bitmapOf(6, {{128, 0, 0, 128},
                                         {127, 0, 0, 128},
                                         {64, 0, 0, 128},
                                         {255, 255, 255, 0},
                                         {0, 0, 0, 0},
                                         {128, 0, 0, 255}});
  struct Case {
    std::array<uint8_t, 4> premultiplied;
    size_t count;
  };
  const Case cases[] = {
      {{64, 0, 0, 128}, 2},   // red 127 or 128 at half alpha paints as 64
      {{0, 0, 0, 0}, 2},      // any colour without alpha paints as nothing
      {{255, 0, 0, 0}, 0},    // colour with no alpha is never painted
      {{128, 0, 0, 255}, 1},  // opaque pixels paint as they are
      {{32, 0, 0, 128}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bitmap.countPixelsPaintedAs(c.premultiplied), c.count)
        << int(c.premultiplied[0]) << "," << int(c.premultiplied[3]);
  // Transparent pixels are counted over a screen-sized bitmap to its last pixel (its count is
  // no multiple of eight), whatever colour they keep, and only as far as the buffer goes.
  RGBABitmap screen(1171, 2532);
  screen.pixels[3] = 1;                           // the first pixel's alpha
  screen.pixels[screen.pixels.size() - 1] = 255;  // the last pixel's
  screen.pixels[9 * 4] = 200;                     // the tenth pixel's red, still transparent
  screen.pixels[screen.pixels.size() - 8] = 7;    // the last but one pixel's red
  EXPECT_EQ(screen.countPixelsPaintedAs({0, 0, 0, 0}), 1171u * 2532u - 2u);
  screen.pixels.resize(3 * 4 + 3);
  EXPECT_EQ(screen.countPixelsPaintedAs({0, 0, 0, 0}), 2u);
}

TEST_F(UIWebViewTest, APageThatNeverYieldsIsEndedAndTheViewLoadsAgain) {
  const double script = UIWebView::scriptTimeout();
  const double unresponsive = UIWebView::unresponsiveTimeout();
  UIWebView::setTimeoutsForTesting(1, 1);
  int turns = 0;
  auto timer = RunLoop::main().addTimerSeconds(0.05, true, [&] { ++turns; });
  webView_->loadHTMLString("<script>while (true) {}</script>", "");
  // The application's loop keeps turning while the page spins in its own process.
  ASSERT_TRUE(waitUntil([&] { return delegate_->ended > 0; }));
  EXPECT_GT(turns, 5);
  EXPECT_EQ(delegate_->lastError.domain, kURLErrorDomain);
  EXPECT_EQ(delegate_->lastError.code, kURLErrorTimedOut);
  EXPECT_EQ(eval("1"), "");  // the page is gone: nothing answers
  ended_ = delegate_->ended;

  loadHTML("<title>Back</title>");
  EXPECT_EQ(delegate_->events.back(), "finish");
  EXPECT_EQ(eval("document.title"), "Back");
  timer->invalidate();
  UIWebView::setTimeoutsForTesting(script, unresponsive);
}

// A page that starts looping after it has shown keeps the main thread waiting on it at most
// scriptTimeout(): the evaluation fails as an unanswered one does, and the page, busy without
// answering all that time, is ended right away instead of after the watch's longer patience.
TEST_F(UIWebViewTest, APageThatLoopsAfterShowingIsEndedByTheFirstWaitOnIt) {
  const double script = UIWebView::scriptTimeout();
  const double unresponsive = UIWebView::unresponsiveTimeout();
  UIWebView::setTimeoutsForTesting(script, 3600);  // the watch alone would wait an hour
  EXPECT_LE(script, 2);
  loadHTML(
      "<title>Shown</title><script>addEventListener('load', function () {"
      " setTimeout(function () { while (true) {} }, 0); });</script>");
  ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
  // The first waits may still find the page answering before its loop starts.
  ASSERT_TRUE(waitUntil([&] { return eval("document.title").empty(); }));
  ASSERT_TRUE(waitUntil([&] { return delegate_->ended > ended_; }));
  EXPECT_EQ(delegate_->lastError.code, kURLErrorTimedOut);
  ended_ = delegate_->ended;
  loadHTML("<title>Again</title>");
  EXPECT_EQ(eval("document.title"), "Again");
  UIWebView::setTimeoutsForTesting(script, unresponsive);
}

// A web process a busy machine is slow to start tells late which process it is. Until it does,
// the processor time it spends cannot be seen, and the clock alone does not end its page: a page
// held up by the network meanwhile loads once the network answers.
TEST_F(UIWebViewTest, APageWhoseWebProcessIsSlowToTellItsIdIsNotEndedByTheClock) {
  const double script = UIWebView::scriptTimeout();
  const double unresponsive = UIWebView::unresponsiveTimeout();
  UIWebView::setTimeoutsForTesting(script, 1);
  UIWebView::holdWebProcessReportsForTesting(true);
  auto gate = std::make_shared<testing::Gate>();
  server_.on("GET", "/data", [gate](const RecordedRequest&) {
    gate->wait();
    return Reply{200, "ready", "text/plain", {}};
  });
  // The page's process answers nothing while its synchronous request waits.
  server_.on("GET", "/page",
             html("<script>var request = new XMLHttpRequest();"
                  "request.open('GET', '/data', false); request.send();"
                  "document.title = request.responseText;</script>"));
  webView_->loadRequest(web::requestWithURL(server_.url("/page")));
  ASSERT_TRUE(waitUntil([&] { return server_.requestCount() == 2; }));
  // Several of the watch's turns, each well past the limit on the clock.
  const bool endedWhileWaiting =
      spinMainUntil([&] { return delegate_->ended > 0; }, std::chrono::seconds(3));
  gate->release();
  EXPECT_FALSE(endedWhileWaiting) << ::testing::PrintToString(delegate_->events);
  ASSERT_TRUE(waitUntil([&] { return delegate_->ended > 0; }));
  EXPECT_EQ(delegate_->events.back(), "finish");
  EXPECT_EQ(eval("document.title"), "ready");
  EXPECT_EQ(webView_->webProcessIdentifier(), 0);
  UIWebView::holdWebProcessReportsForTesting(false);
  EXPECT_GT(webView_->webProcessIdentifier(), 0);
  UIWebView::setTimeoutsForTesting(script, unresponsive);
}

// A view with a web process of its own outlives the ending of every other page.
TEST_F(UIWebViewTest, AViewWithItsOwnWebProcessSurvivesTheEndingOfOthers) {
  auto core = std::make_shared<UIWebView>(CGRectMake(0, 0, 1, 1));
  auto coreDelegate = std::make_shared<RecordingDelegate>();
  core->setDelegate(coreDelegate);
  core->setUsesOwnWebProcess(true);
  core->loadHTMLString("<title>Core</title>", "");
  ASSERT_TRUE(waitUntil([&] { return coreDelegate->ended > 0; }));
  // Other views share the engine's few processes: a second one joins the first's group.
  auto other = std::make_shared<UIWebView>(CGRectMake(0, 0, 1, 1));
  other->loadHTMLString("<title>Other</title>", "");
  loadHTML("<title>Creative</title>");
  ASSERT_TRUE(waitUntil([&] {
    return core->webProcessIdentifier() > 0 && webView_->webProcessIdentifier() > 0 &&
           other->webProcessIdentifier() > 0;
  }));
  const int coreProcess = core->webProcessIdentifier();
  EXPECT_NE(coreProcess, webView_->webProcessIdentifier());
  EXPECT_NE(coreProcess, other->webProcessIdentifier());

  // Both shared pages loop for good inside a wait on them, which ends them.
  EXPECT_EQ(other->stringByEvaluatingJavaScriptFromString("while (true) {}"), "");
  EXPECT_EQ(eval("while (true) {}"), "");
  ASSERT_TRUE(waitUntil([&] { return delegate_->ended > ended_; }));
  EXPECT_EQ(delegate_->lastError.code, kURLErrorTimedOut);
  EXPECT_EQ(core->stringByEvaluatingJavaScriptFromString("document.title"), "Core");
  EXPECT_EQ(core->webProcessIdentifier(), coreProcess);
  EXPECT_EQ(coreDelegate->ended, 1) << "the core page heard of no failure";
}

// A view of its own with its delegate, in a web-process group.
struct GroupedView {
  std::shared_ptr<UIWebView> view = std::make_shared<UIWebView>(CGRectMake(0, 0, 1, 1));
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  explicit GroupedView(const std::string& group) {
    view->setDelegate(delegate);
    view->setWebProcessGroup(group);
  }
  bool failed() const {
    return std::any_of(delegate->events.begin(), delegate->events.end(),
                       [](const std::string& event) { return event.rfind("fail", 0) == 0; });
  }
  std::string title() const {
    return view->stringByEvaluatingJavaScriptFromString("document.title");
  }
};

// Views share web processes only within their group: the pages of one group that never yield
// are ended, and every page of another group shows on, its delegate hearing of nothing.
TEST_F(UIWebViewTest, TheEndingOfOneGroupsPagesLeavesEveryOtherGroupsPageAsItWas) {
  // Only the waits below end pages.
  UIWebView::setTimeoutsForTesting(UIWebView::scriptTimeout(), 3600);
  // More views than a group has processes, made in an uneven turn, with pages of one site
  // (which the engine keeps in the process they began in): processes shared by every view
  // alike would hold pages of both groups.
  std::vector<GroupedView> application;
  std::vector<GroupedView> ads;
  server_.on("GET", "/ad", html("<title>Ad</title>"));
  for (const bool ad : {true, false, false, false, true, true}) {
    std::vector<GroupedView>& views = ad ? ads : application;
    const std::string path = ad ? "/ad" : "/page" + std::to_string(views.size());
    if (!ad)
      server_.on("GET", path, html("<title>Page " + std::to_string(views.size()) + "</title>"));
    views.emplace_back(ad ? "ads-of-this-test" : "");
    views.back().view->loadRequest(web::requestWithURL(server_.url(path)));
  }
  auto all = [&](const std::function<bool(const GroupedView&)>& holds) {
    return std::all_of(application.begin(), application.end(), holds) &&
           std::all_of(ads.begin(), ads.end(), holds);
  };
  ASSERT_TRUE(waitUntil([&] {
    return all([](const GroupedView& v) {
      return v.delegate->ended > 0 && v.view->webProcessIdentifier() > 0;
    });
  }));
  std::set<int> applicationProcesses;
  for (const GroupedView& page : application)
    applicationProcesses.insert(page.view->webProcessIdentifier());
  for (const GroupedView& ad : ads)
    EXPECT_EQ(applicationProcesses.count(ad.view->webProcessIdentifier()), 0u);

  // Each ad page loops for good inside a wait on it, which ends its process.
  for (GroupedView& ad : ads) {
    EXPECT_EQ(ad.view->stringByEvaluatingJavaScriptFromString("while (true) {}"), "");
  }
  for (size_t i = 0; i < application.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(application[i].title(), "Page " + std::to_string(i));
    EXPECT_FALSE(application[i].failed())
        << ::testing::PrintToString(application[i].delegate->events);
    EXPECT_TRUE(applicationProcesses.count(application[i].view->webProcessIdentifier()));
  }
}

// When a page that never yields is ended, the other views whose pages ran in its web process
// lose nothing: a page shown is loaded again in a fresh page, and a load not yet shown goes on
// there. Neither delegate hears of a failure; the view whose page never yielded does.
TEST_F(UIWebViewTest, TheEndingOfAPageCostsTheOtherPagesOfItsWebProcessNothing) {
  // Only the wait below ends the page.
  UIWebView::setTimeoutsForTesting(UIWebView::scriptTimeout(), 3600);
  server_.on("GET", "/shown", html("<title>Shown</title>"));
  auto gate = std::make_shared<testing::Gate>();
  server_.on("GET", "/held", [gate](const RecordedRequest&) {
    gate->wait();
    return html("<title>Held</title>");
  });
  // The server's thread is let go however the test ends.
  std::shared_ptr<void> releaseAtEnd(nullptr, [gate](void*) { gate->release(); });
  // Views of a new group take its processes in turn: the first, third and fifth share one.
  std::vector<GroupedView> views;
  for (int i = 0; i < 5; ++i) views.emplace_back("sharing-of-this-test");
  GroupedView& looping = views[0];
  GroupedView& shown = views[2];
  GroupedView& loading = views[4];
  server_.on("GET", "/looping", html("<title>Looping</title>"));
  server_.on("GET", "/bystander", html("<title>Bystander</title>"));
  // Pages of one site: the engine keeps a site's pages in the process they began in.
  for (size_t i = 0; i < views.size(); ++i) {
    const char* path = i == 0 ? "/looping" : i == 2 ? "/shown" : i == 4 ? "/held" : "/bystander";
    views[i].view->loadRequest(web::requestWithURL(server_.url(path)));
  }
  ASSERT_TRUE(waitUntil([&] {
    return looping.delegate->ended > 0 && shown.delegate->ended > 0 && requestsTo("/held") > 0 &&
           loading.view->webProcessIdentifier() > 0;
  }));
  const int shared = looping.view->webProcessIdentifier();
  ASSERT_EQ(shown.view->webProcessIdentifier(), shared);
  ASSERT_EQ(loading.view->webProcessIdentifier(), shared);
  ASSERT_NE(views[1].view->webProcessIdentifier(), shared);
  shown.delegate->events.clear();

  EXPECT_EQ(looping.view->stringByEvaluatingJavaScriptFromString("while (true) {}"), "");
  ASSERT_TRUE(waitUntil([&] { return looping.failed(); }));
  EXPECT_EQ(looping.delegate->lastError.code, kURLErrorTimedOut);

  ASSERT_TRUE(waitUntil([&] { return shown.delegate->ended > 1; }));
  EXPECT_EQ(shown.delegate->events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_EQ(shown.title(), "Shown");
  EXPECT_NE(shown.view->webProcessIdentifier(), shared);
  gate->release();
  ASSERT_TRUE(waitUntil([&] { return loading.delegate->ended > 0; }));
  EXPECT_EQ(loading.delegate->events.back(), "finish");
  EXPECT_FALSE(loading.failed()) << ::testing::PrintToString(loading.delegate->events);
  EXPECT_EQ(loading.title(), "Held");
  EXPECT_EQ(requestsTo("/shown"), 2u);
  EXPECT_EQ(requestsTo("/held"), 2u);
  for (GroupedView* bystander : {&views[1], &views[3]}) {
    EXPECT_EQ(bystander->title(), "Bystander");
    EXPECT_EQ(bystander->delegate->ended, 1);
  }
}

// The number of the latest of the main thread's waits on pages (0 before any).
uint64_t latestPageWait() {
  const std::vector<PageWaitRecord> waits = UIWebView::pageWaitsForTesting();
  return waits.empty() ? 0 : waits.back().number;
}

// The main thread's waits on pages that ended after the one numbered `after`.
std::vector<PageWaitRecord> pageWaitsSince(uint64_t after) {
  std::vector<PageWaitRecord> waits = UIWebView::pageWaitsForTesting();
  std::erase_if(waits, [after](const PageWaitRecord& wait) { return wait.number <= after; });
  return waits;
}

std::vector<PageWaitRecord::Ending> endings(const std::vector<PageWaitRecord>& waits) {
  std::vector<PageWaitRecord::Ending> all;
  for (const PageWaitRecord& wait : waits) all.push_back(wait.ending);
  return all;
}

// A wait on a page that begins inside another (work the main loop runs while the main thread
// waits) ends no later than that one: the main thread waits on pages no longer than one wait at
// a stretch. Here the inner wait alone would run far past the outer one's end.
TEST_F(UIWebViewTest, AWaitBegunInsideAnotherEndsNoLaterThanIt) {
  const double wait = UIWebView::scriptTimeout();
  UIWebView::setTimeoutsForTesting(wait, 3600);
  GroupedView other("nested-of-this-test");
  other.view->loadHTMLString("<title>Other</title>", "");
  loadHTML("<title>This</title>");
  ASSERT_TRUE(waitUntil([&] { return other.delegate->ended > 0; }));
  // Both pages spin for good, with nobody waiting on them yet.
  webView_->evaluateJavaScript("while (true) {}");
  other.view->evaluateJavaScript("while (true) {}");
  std::optional<std::string> inner;
  // Run by the first turn of the main loop inside the wait below.
  RunLoop::main().perform([&] {
    UIWebView::setTimeoutsForTesting(10 * wait, 3600);
    inner = other.title();
    UIWebView::setTimeoutsForTesting(wait, 3600);
  });
  const uint64_t before = latestPageWait();
  EXPECT_EQ(eval("document.title"), "");
  ASSERT_EQ(inner, "") << "the inner wait ran inside this one";
  const std::vector<PageWaitRecord> waits = pageWaitsSince(before);
  ASSERT_EQ(waits.size(), 2u);
  const PageWaitRecord& innerWait = waits[0];
  const PageWaitRecord& outerWait = waits[1];
  EXPECT_EQ(innerWait.depth, 2);
  EXPECT_EQ(outerWait.depth, 1);
  EXPECT_EQ(innerWait.ending, PageWaitRecord::Ending::RanOut);
  EXPECT_EQ(outerWait.ending, PageWaitRecord::Ending::RanOut);
  EXPECT_GT(innerWait.limit, outerWait.deadline);
  EXPECT_EQ(innerWait.deadline, outerWait.deadline) << "the outer wait's end ends the inner one";
  // The outer wait ended after the inner one, judged over its own span: had the inner wait run
  // to its own limit, that span would be as long.
  EXPECT_LT(outerWait.judgedOver, 10 * wait) << "the inner wait ran past the outer one's end";
  EXPECT_EQ(UIWebView::deepestPageWaitForTesting(), 2);
}

// A wait begun inside another is cut short by that one's end, and a page cannot be judged by so
// short a wait: it is judged as over a whole one of its own, so that a page busy in long
// stretches that still answers between them is not ended.
TEST_F(UIWebViewTest, AWaitCutShortByTheOneItRunsInsideEndsNoPageThatStillAnswers) {
  const double wait = UIWebView::scriptTimeout();
  // The inner wait's own: however busy the page was while it waited, it was for less than a
  // tenth of that.
  const double innerWaitAlone = 100 * wait;
  UIWebView::setTimeoutsForTesting(wait, 3600);
  GroupedView other("cut-short-of-this-test");
  other.view->loadHTMLString("<title>Other</title>", "");
  loadHTML("<title>This</title>");
  ASSERT_TRUE(waitUntil(
      [&] { return other.delegate->ended > 0 && other.view->webProcessIdentifier() > 0; }));
  // The other page is busy for longer than the wait below, then answers again.
  other.view->evaluateJavaScript("var end = Date.now() + " + std::to_string(3000 * wait) +
                                 "; while (Date.now() < end) {}");
  webView_->evaluateJavaScript("while (true) {}");
  std::optional<std::string> inner;
  RunLoop::main().perform([&] {
    UIWebView::setTimeoutsForTesting(innerWaitAlone, 3600);
    inner = other.title();
    UIWebView::setTimeoutsForTesting(wait, 3600);
  });
  const uint64_t before = latestPageWait();
  EXPECT_EQ(eval("document.title"), "");
  ASSERT_EQ(inner, "") << "the inner wait ran inside this one";
  const std::vector<PageWaitRecord> waits = pageWaitsSince(before);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].depth, 2);
  EXPECT_EQ(waits[0].ending, PageWaitRecord::Ending::RanOut);
  EXPECT_EQ(waits[0].deadline, waits[1].deadline);
  EXPECT_LT(waits[0].deadline, waits[0].limit);
  EXPECT_EQ(waits[0].judgedOver, innerWaitAlone) << "judged over a whole wait of its own";
  ASSERT_TRUE(waitUntil([&] { return other.title() == "Other"; }));
  EXPECT_FALSE(other.failed()) << ::testing::PrintToString(other.delegate->events);
}

// The main thread waits on one page at most one wait at a stretch, across evaluations and
// draws: a page that left a wait unanswered (here its web process does not run, as one a busy
// machine has not yet started) is not waited on by the evaluations and draws after it, which
// answer at once as an unanswered one does, until it answers something; from then on
// evaluations wait and answer as before.
TEST_F(UIWebViewTest, APageThatLeftAWaitUnansweredIsNotWaitedOnAgainUntilItAnswers) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setHidden(false);
  window->addSubview(webView_);
  loadHTML("<title>Alive</title><p>Some text</p>");
  ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
  UIWebView::setTimeoutsForTesting(UIWebView::scriptTimeout(), 3600);
  const int process = webView_->webProcessIdentifier();
  const uint64_t before = latestPageWait();
  ASSERT_EQ(::kill(process, SIGSTOP), 0);
  EXPECT_EQ(eval("document.title"), "");
  EXPECT_EQ(eval("document.title"), "");
  for (int draw = 0; draw < 2; ++draw) {
    const std::string drawn = TextFrontEnd::drawWindow(*window);
    EXPECT_EQ(drawn.find("Some text"), std::string::npos) << drawn;
  }
  EXPECT_EQ(webView_->drawBitmap().countPixelsEqualTo({255, 255, 255, 255}), 0u);
  std::vector<PageWaitRecord> waits = pageWaitsSince(before);
  ASSERT_EQ(::kill(process, SIGCONT), 0);
  using Ending = PageWaitRecord::Ending;
  // An evaluation, each draw's title and text, and a picture: one wait in all.
  EXPECT_EQ(
      endings(waits),
      (std::vector<Ending>{Ending::RanOut, Ending::NotWaited, Ending::NotWaited, Ending::NotWaited,
                           Ending::NotWaited, Ending::NotWaited, Ending::NotWaited}));
  EXPECT_EQ(UIWebView::deepestPageWaitForTesting(), 1);

  ASSERT_TRUE(waitUntil([&] { return eval("document.title") == "Alive"; }));
  EXPECT_EQ(eval("1 + 1"), "2");
  waits = pageWaitsSince(before);
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits.back().ending, Ending::Answered);
  EXPECT_EQ(waits[waits.size() - 2].ending, Ending::Answered);
  EXPECT_EQ(delegate_->events.back(), "finish");
  EXPECT_EQ(webView_->webProcessIdentifier(), process);
}

// Only the latest waits are kept, the screen being drawn for as long as a program runs; each is
// numbered, so that the waits since another are known however many were dropped.
TEST_F(UIWebViewTest, OnlyTheLatestWaitsAreKeptEachNumbered) {
  loadHTML("<title>Counted</title>");
  ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
  UIWebView::setTimeoutsForTesting(UIWebView::scriptTimeout(), 3600);
  const int process = webView_->webProcessIdentifier();
  const uint64_t before = latestPageWait();
  ASSERT_EQ(::kill(process, SIGSTOP), 0);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(eval("document.title"), "");
  ASSERT_EQ(::kill(process, SIGCONT), 0);
  const std::vector<PageWaitRecord> kept = UIWebView::pageWaitsForTesting();
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.back().number, before + 300);
  EXPECT_EQ(kept.back().number - kept.front().number, 255u);
  EXPECT_EQ(pageWaitsSince(before + 290).size(), 10u);
  EXPECT_EQ(pageWaitsSince(before).size(), 256u);
}

// What a page shows is not worth a wait on a page that has answered nothing since its web
// process started, as one a busy machine is still starting: the screen shows the view's address
// at once, with nothing of the page, for a new view and for one whose web process ended alike,
// and the page's own title and text once it has answered.
TEST_F(UIWebViewTest, APageIsDrawnWithoutWaitingUntilItHasAnsweredSomething) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setHidden(false);
  window->addSubview(webView_);
  server_.on("GET", "/fresh", html("<title>Fresh</title><p>Its own text</p>"));
  const std::string url = server_.url("/fresh");
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "a view whose web process ended" : "a new view");
    if (ended) {
      ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
      ASSERT_EQ(::kill(webView_->webProcessIdentifier(), SIGKILL), 0);
      waitForLoad();  // the page's loss is told as a failed load
    }
    const uint64_t before = latestPageWait();
    const int deepestBefore = UIWebView::deepestPageWaitForTesting();
    // The main loop does not turn between the load and the drawings: nothing of the page's new
    // web process can have come back.
    webView_->loadRequest(web::requestWithURL(url));
    const std::string drawn = TextFrontEnd::drawWindow(*window);
    EXPECT_NE(drawn.find(url), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("Its own text"), std::string::npos) << drawn;
    webView_->drawBitmap();
    using Ending = PageWaitRecord::Ending;
    EXPECT_EQ(endings(pageWaitsSince(before)),
              (std::vector<Ending>{Ending::NotWaited, Ending::NotWaited, Ending::NotWaited}))
        << "the title, the text and the picture";
    EXPECT_EQ(UIWebView::deepestPageWaitForTesting(), deepestBefore);

    waitForLoad();
    ASSERT_EQ(delegate_->events.back(), "finish");
    const std::string shown = TextFrontEnd::drawWindow(*window);
    EXPECT_NE(shown.find("Fresh"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Its own text"), std::string::npos) << shown;
  }
}

// The program may go by a page's answer without taking its silence for one: an evaluation with
// a completion hands the answer over whenever the page gives it (an exception being an answer,
// ""), none while its web process does not run, nullopt for a page whose process ends first, and
// nothing at all once the view has closed.
TEST_F(UIWebViewTest, AnAnswerHandedOverLaterComesWhenThePageGivesIt) {
  loadHTML("<title>Later</title>");
  ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
  UIWebView::setTimeoutsForTesting(UIWebView::scriptTimeout(), 3600);
  const int process = webView_->webProcessIdentifier();
  ASSERT_EQ(::kill(process, SIGSTOP), 0);
  EXPECT_EQ(eval("document.title"), "") << "a silent page answers nothing in time";
  std::vector<std::optional<std::string>> answers;
  webView_->evaluateJavaScript("document.title", [&](std::optional<std::string> answer) {
    answers.push_back(std::move(answer));
  });
  webView_->evaluateJavaScript("throw new Error('no')", [&](std::optional<std::string> answer) {
    answers.push_back(std::move(answer));
  });
  spinMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(answers.empty()) << "a process that does not run answers nothing";
  ASSERT_EQ(::kill(process, SIGCONT), 0);
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"Later", ""}));

  // The page's process ends before it answers.
  std::optional<std::optional<std::string>> lost;
  ASSERT_EQ(::kill(process, SIGSTOP), 0);
  webView_->evaluateJavaScript("document.title",
                               [&](std::optional<std::string> answer) { lost = answer; });
  ASSERT_EQ(::kill(process, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return lost.has_value(); }));
  EXPECT_EQ(*lost, std::nullopt);
  waitForLoad();

  // The view closes before its page answers.
  loadHTML("<title>Closing</title>");
  ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
  const int closing = webView_->webProcessIdentifier();
  ASSERT_EQ(::kill(closing, SIGSTOP), 0);
  bool called = false;
  webView_->evaluateJavaScript("document.title",
                               [&](std::optional<std::string>) { called = true; });
  webView_.reset();
  ::kill(closing, SIGCONT);
  spinMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(called);
}

// A script run for what it does goes to the page in order with the others, and the main thread
// neither waits on the page nor turns its loop for it, even when the page never yields.
TEST_F(UIWebViewTest, AScriptRunForWhatItDoesIsSentWithoutWaiting) {
  loadHTML("<title>Steps</title>");
  bool turned = false;
  RunLoop::main().perform([&] { turned = true; });
  webView_->evaluateJavaScript("window.steps = [1]");
  webView_->evaluateJavaScript("window.steps.push(2)");
  EXPECT_FALSE(turned) << "the main loop turned inside the call";
  EXPECT_EQ(UIWebView::deepestPageWaitForTesting(), 0);
  EXPECT_EQ(eval("window.steps.push(3); window.steps.join()"), "1,2,3");

  turned = false;
  RunLoop::main().perform([&] { turned = true; });
  webView_->evaluateJavaScript("while (true) {}");
  webView_->evaluateJavaScript("window.steps.push(4)");
  EXPECT_FALSE(turned);
  EXPECT_EQ(UIWebView::deepestPageWaitForTesting(), 1);  // the answer awaited above only
}

// A page that keeps its process busy, or keeps navigating itself, never holds up the
// application's next load: the load shows its page, and the delegate hears of no failure.
TEST_F(UIWebViewTest, APageThatLoopsOrNavigatesItselfTakesTheApplicationsNextLoad) {
  server_.on("GET", "/next", html("<title>Next</title>"));
  server_.on("GET", "/busy", Reply{200, "", "image/gif", {}});
  struct Case {
    const char* name;
    const char* page;  // tells the server once it is under way
  };
  const Case cases[] = {
      {"loops after showing",
       "<script>addEventListener('load', function () { setTimeout(function () {"
       " new Image().src = '/busy'; while (true) {} }, 0); });</script>"},
      {"navigates itself to a refused address every millisecond",
       "<script>new Image().src = '/busy';"
       " setInterval(function () { location = 'gmsg://again'; }, 1);</script>"},
      {"opens a refused window every millisecond",
       "<script>new Image().src = '/busy';"
       " setInterval(function () { window.open('gmsg://open'); }, 1);</script>"},
  };
  const std::function<void()> nextLoads[] = {
      [&] { webView_->loadHTMLString("<title>Next</title>", server_.url("/")); },
      [&] { webView_->loadRequest(web::requestWithURL(server_.url("/next"))); },
  };
  for (const Case& c : cases) {
    for (const auto& nextLoad : nextLoads) {
      SCOPED_TRACE(c.name);
      const size_t busyBefore = server_.requests().size();
      loadHTML(c.page, server_.url("/"));
      ASSERT_TRUE(waitUntil([&] {
        const auto requests = server_.requests();
        return std::any_of(requests.begin() + static_cast<ptrdiff_t>(busyBefore), requests.end(),
                           [](const RecordedRequest& r) { return r.path == "/busy"; });
      }));
      delegate_->events.clear();
      nextLoad();
      ASSERT_TRUE(waitUntil([&] {
        return !delegate_->events.empty() && delegate_->events.back() == "finish";
      })) << ::testing::PrintToString(delegate_->events);
      EXPECT_EQ(eval("document.title"), "Next");
      for (const std::string& event : delegate_->events) {
        EXPECT_NE(event.rfind("fail", 0), 0u) << ::testing::PrintToString(delegate_->events);
      }
      ended_ = delegate_->ended;
    }
  }
}

TEST_F(UIWebViewTest, AWebProcessThatDoesNotRunIsNotTakenForAPageThatNeverYields) {
  // A busy machine can leave the page's process without the processor for long: here it is
  // stopped outright. Its page did not stop answering; it is not ended.
  loadHTML("<title>Alive</title>");
  ASSERT_TRUE(waitUntil([&] { return webView_->webProcessIdentifier() > 0; }));
  const double script = UIWebView::scriptTimeout();
  const double unresponsive = UIWebView::unresponsiveTimeout();
  UIWebView::setTimeoutsForTesting(2, 0.5);
  ASSERT_EQ(::kill(webView_->webProcessIdentifier(), SIGSTOP), 0);
  EXPECT_EQ(eval("document.title"), "");  // no answer from a process that does not run
  ASSERT_EQ(::kill(webView_->webProcessIdentifier(), SIGCONT), 0);
  // Not waited on until it answers something again.
  EXPECT_TRUE(waitUntil([&] { return eval("document.title") == "Alive"; }));
  EXPECT_EQ(delegate_->events.back(), "finish");
  UIWebView::setTimeoutsForTesting(script, unresponsive);
}

TEST_F(UIWebViewTest, JQueryRunsItsCommonOperations) {
  server_.on("GET", "/jquery.js",
             Reply{200,
                   readFile("/usr/share/javascript/jquery/jquery.min.js"),
                   "application/javascript",
                   {}});
  server_.on("GET", "/data.json", Reply{200, "{\"n\":3}", "application/json", {}});
  webView_->setFrame(CGRectMake(0, 0, 320, 200));
  loadHTML(
      "<style>body{margin:0}</style><script src='/jquery.js'></script>"
      "<div id=box class='a b' style='position:absolute;left:40px;top:30px;width:100px;"
      "height:50px'><span>one</span><span class=hidden style='display:none'>two</span></div>"
      "<script>var log = [];"
      "$(function () { log.push('ready'); });"
      "$('#box').on('click', function (e) { log.push('click:' + e.originalEvent.isTrusted); });"
      "$.ajax({url: '/data.json', dataType: 'json'}).done(function (d) { log.push('ajax:' + "
      "d.n); });</script>",
      server_.url("/page.html"));
  ASSERT_TRUE(waitForScript("log.indexOf('ajax:3') >= 0"));
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"jQuery.fn.jquery.split('.')[0]", "3"},
      {"log.indexOf('ready') >= 0", "true"},
      {"$('#box span').length", "2"},
      {"$('.a.b').attr('id')", "box"},
      {"$('#box').attr('data-x', 'y').attr('data-x')", "y"},
      {"$('#box').css('width')", "100px"},
      {"$('span:visible').length", "1"},
      {"$('span:hidden').text()", "two"},
      {"JSON.stringify($('#box').offset())", "{\"top\":30,\"left\":40}"},
      {"$(window).width() + 'x' + $(window).height()", "320x200"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
  ASSERT_TRUE(webView_->tapAtPoint({60, 40}));
  ASSERT_TRUE(waitForScript("log.indexOf('click:true') >= 0"));
}

TEST_F(UIWebViewTest, TheTextFrontEndDrawsThePagesVisibleTextWrapped) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setHidden(false);
  window->addSubview(webView_);
  std::string sentence;
  for (int i = 0; i < 12; ++i) sentence += "word" + std::to_string(i) + " caf\xC3\xA9 ";
  loadHTML("<title>Note</title><body><p>" + sentence +
           "</p><p>second</p><p style='display:none'>hidden</p><script>var x;</script></body>");
  std::string drawn = TextFrontEnd::drawWindow(*window);
  EXPECT_NE(drawn.find("  Note (about:blank)\n"), std::string::npos) << drawn;
  // Whole words per line, none longer than the front end's width, nothing hidden shown.
  EXPECT_NE(drawn.find("\n    word0 caf\xC3\xA9 word1"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\n    second\n"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("hidden"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("var x"), std::string::npos) << drawn;
  size_t bodyLines = 0;
  std::istringstream lines(drawn);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    ", 0) != 0) continue;
    ++bodyLines;
    EXPECT_LE(line.size() - 4, 72u + 12u) << line;  // a few two-byte characters per line
    EXPECT_NE(line.back(), ' ') << line;
  }
  EXPECT_EQ(bodyLines, 3u) << drawn;
}

// What a person reads in a text area (a font preview's sample sentence) is drawn with the
// page's other text, for a page loaded from a string as for one loaded from the network; a
// text area that is not shown stays out, and so does what the page's script put in the first
// area's place of its default text: the text area's text is what it holds now.
TEST_F(UIWebViewTest, TheTextFrontEndDrawsTheTextAreasOfEveryPage) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setHidden(false);
  window->addSubview(webView_);
  webView_->setFrame(CGRectMake(0, 0, 320, 480));
  const std::string page =
      "<body><p>Before</p><form><textarea rows='10'>Grumpy wizards</textarea></form>"
      "<textarea style='display:none'>secret</textarea><p>After</p></body>";
  server_.on("GET", "/page", html(page));
  for (bool fromString : {true, false}) {
    SCOPED_TRACE(fromString ? "from a string" : "from the network");
    if (fromString) {
      loadHTML(page);
    } else {
      load(server_.url("/page"));
    }
    std::string drawn = TextFrontEnd::drawWindow(*window);
    EXPECT_NE(drawn.find("\n    Before\n"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\n    Grumpy wizards\n"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\n    After\n"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("secret"), std::string::npos) << drawn;
    eval("document.querySelector('textarea').value = 'typed\\nby hand'");
    drawn = TextFrontEnd::drawWindow(*window);
    EXPECT_NE(drawn.find("\n    typed\n    by hand\n"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("Grumpy"), std::string::npos) << drawn;
  }
}

// Once the program has ended the engine's web processes (it is about to exit), the engine starts
// none again: no load of a view that has a page or of a new one reaches the network, each fails
// as a load without an engine does, and a script answers "" without waiting.
TEST(WebEngineEndingChild, DISABLED_LoadsNothingOnceItsWebProcessesAreEnded) {
  if (std::getenv("KW_WEB_ENGINE_ENDING") == nullptr)
    GTEST_SKIP() << "run by the engine's ending test";
  LocalHttpServer server;
  server.on("GET", "/page", html("<title>Page</title>"));
  auto shown = std::make_shared<UIWebView>(CGRectMake(0, 0, 10, 10));
  auto fresh = std::make_shared<UIWebView>(CGRectMake(0, 0, 10, 10));
  auto shownDelegate = std::make_shared<RecordingDelegate>();
  auto freshDelegate = std::make_shared<RecordingDelegate>();
  shown->setDelegate(shownDelegate);
  fresh->setDelegate(freshDelegate);
  shown->loadRequest(web::requestWithURL(server.url("/page")));
  ASSERT_TRUE(waitUntil([&] { return shownDelegate->ended > 0; }));
  ASSERT_EQ(shown->stringByEvaluatingJavaScriptFromString("document.title"), "Page");
  const int waitsBefore = UIWebView::deepestPageWaitForTesting();

  web::WebEngine::shared()->endWebProcesses();
  shown->reload();
  shown->loadRequest(web::requestWithURL(server.url("/page")));
  fresh->loadRequest(web::requestWithURL(server.url("/page")));
  ASSERT_TRUE(waitUntil([&] { return shownDelegate->ended > 1 && freshDelegate->ended > 0; }));
  for (const auto& delegate : {shownDelegate, freshDelegate}) {
    EXPECT_EQ(delegate->events.back(),
              "fail " + std::to_string(kURLErrorUnknown) + " " + server.url("/page"));
    EXPECT_NE(delegate->lastError.localizedDescription().find("the program is ending"),
              std::string::npos)
        << delegate->lastError.localizedDescription();
  }
  EXPECT_EQ(shown->stringByEvaluatingJavaScriptFromString("document.title"), "");
  EXPECT_EQ(fresh->stringByEvaluatingJavaScriptFromString("document.title"), "");
  EXPECT_EQ(UIWebView::deepestPageWaitForTesting(), waitsBefore) << "a script was waited on";
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(WebEngineEndingTest, TheEngineLoadsNothingOnceItsWebProcessesAreEnded) {
  const int status = kw::testing::runHiddenCase(
      "WebEngineEndingChild.DISABLED_LoadsNothingOnceItsWebProcessesAreEnded",
      {{"KW_WEB_ENGINE_ENDING", "1"}});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace kw
