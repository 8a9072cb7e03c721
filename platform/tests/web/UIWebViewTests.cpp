// The headless web view against a real HTTP server on 127.0.0.1: scripts in document order
// with document.write, the script world pages use, every navigation offered to the delegate
// in order, load outcomes (finish, failure, -999 cancellation, silent stop), history, URL
// protocols before the network, timers on the main run loop, fresh contexts per load and
// drawing.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/runloop/Clock.h"
#include "platform/testing/LocalHttpServer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/Spin.h"
#include "platform/web/UIWebView.h"
#include "platform/web/URLProtocol.h"

namespace kw {
namespace {

using kw::testing::LocalHttpServer;
using kw::testing::RecordedRequest;
using kw::testing::Reply;
using kw::testing::spinMainUntil;

Reply html(std::string body) {
  return Reply{200, std::move(body), "text/html; charset=utf-8", {}};
}

// Records every delegate call as a line: "ask <type> <url>", "start", "finish",
// "fail <code> <failing url>".
class RecordingDelegate : public UIWebViewDelegate {
 public:
  bool webViewShouldStartLoadWithRequest(UIWebView&, const URLRequest& request,
                                         UIWebViewNavigationType type) override {
    events.push_back("ask " + std::to_string(type) + " " + request.url);
    requests.push_back(request);
    return request.url.rfind("gmsg:", 0) != 0 && (!refuse || !refuse(request.url));
  }
  void webViewDidStartLoad(UIWebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(UIWebView&) override {
    events.push_back("finish");
    ++ended;
  }
  void webViewDidFailLoadWithError(UIWebView&, const Error& error) override {
    const Value* url = nullptr;
    auto found = error.userInfo.find(web::kURLErrorFailingURLStringKey);
    if (found != error.userInfo.end()) url = &found->second;
    events.push_back("fail " + std::to_string(error.code) + " " +
                     (url && url->asString() ? *url->asString() : std::string("?")));
    lastError = error;
    ++ended;
  }

  std::vector<std::string> events;
  std::vector<URLRequest> requests;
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
    ASSERT_TRUE(spinMainUntil([&] { return delegate_->ended > before; }));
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

  LocalHttpServer server_;
  std::shared_ptr<UIWebView> webView_;
  std::shared_ptr<RecordingDelegate> delegate_;
  int ended_ = 0;
};

TEST_F(UIWebViewTest, RunsInlineAndExternalScriptsInDocumentOrderWithWrites) {
  server_.on("GET", "/ext.js",
             Reply{200,
                   "log.push('ext:' + document.getElementsByTagName('p').length);"
                   "document.write('<p id=fromext>e</p>');",
                   "application/javascript",
                   {}});
  loadHTML(
      "<html><head><script>var log = ['inline1'];</script></head><body><p>1</p>"
      "<script src='ext.js'></script><p>2</p>"
      "<script>log.push('inline2:' + document.getElementById('fromext').textContent);"
      "document.write('<scr' + 'ipt>log.push(\"written\")</scr' + 'ipt>');</script>"
      "<p id=last>3</p><script>log.push('last:' + !!document.getElementById('last'));</script>"
      "</body></html>",
      server_.url("/page.html"));
  EXPECT_EQ(eval("log.join(',')"), "inline1,ext:1,inline2:e,written,last:true");
  EXPECT_EQ(eval("document.body.innerHTML.indexOf('<p>1</p><script src=\"ext.js\"></script><p "
                 "id=\"fromext\">e</p><p>2</p>') == 0"),
            "true");
  ASSERT_EQ(server_.requestCount(), 1u);
  RecordedRequest script = server_.requests()[0];
  EXPECT_EQ(script.header("Referer"), server_.url("/page.html"));
  EXPECT_EQ(script.header("User-Agent"), UIWebView::defaultUserAgent());
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 " + server_.url("/page.html"), "start", "finish"}));
}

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
      {"typeof window === 'object' && window === self && window.window === window", "true"},
      {"'caf\xC3\xA9 \xF0\x9F\x98\x80'", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"document.body.innerHTML", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
  EXPECT_EQ(eval("navigator.userAgent"), UIWebView::defaultUserAgent());
  EXPECT_EQ(eval("screen.width"),
            std::to_string(static_cast<int>(DeviceProfile::current().screenWidth)));
}

TEST_F(UIWebViewTest, ScriptsEditTheDocument) {
  loadHTML("<body><div id=box><p class=a>one</p></div></body>");
  EXPECT_EQ(eval(R"JS(
    var box = document.getElementById('box');
    var p = document.createElement('P');
    p.setAttribute('data-k', 'v"1');
    p.appendChild(document.createTextNode('two & <three>'));
    box.appendChild(p);
    var threw = false;
    try { p.appendChild(box); } catch (e) { threw = true; }
    [box.innerHTML, document.getElementsByTagName('p').length, threw,
     box.firstChild.nextSibling === p, p.parentNode === box,
     document.querySelector('#box > p.a').textContent,
     document.querySelectorAll('div p').length].join('|')
  )JS"),
            "<p class=\"a\">one</p><p data-k=\"v&quot;1\">two &amp; &lt;three&gt;</p>|2|true|true|"
            "true|one|2");
  EXPECT_EQ(eval("box.innerHTML = '<i>new</i><b>bold</b>'; box.children.length + ':' + "
                 "box.lastChild.tagName"),
            "2:B");
  EXPECT_EQ(eval("document.title = 'Set'; document.title"), "Set");
  EXPECT_EQ(webView_->document().title(), "Set");
  // The orientation push of ad web views: a getter on window and a dispatched event.
  EXPECT_EQ(
      eval("var heard = 0; window.addEventListener('orientationchange', function () { heard++; });"
           "window.__defineGetter__('orientation',function(){return 90;});"
           "(function(){var event = document.createEvent('Events');"
           "event.initEvent('orientationchange', true, false);window.dispatchEvent(event);})();"
           "window.orientation + ':' + heard"),
      "90:1");
}

TEST_F(UIWebViewTest, LoadEventsFireBeforeTheDelegateHearsOfTheFinish) {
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
  ASSERT_TRUE(spinMainUntil([&] { return probe->ended > 0; }));
  EXPECT_EQ(order, "loading,ready,listener:complete,body");
}

TEST_F(UIWebViewTest, OffersEveryNavigationToTheDelegateInOrder) {
  loadHTML(
      "<body><iframe src='gmsg://frame/zero'></iframe><script>"
      "location.href = 'gmsg://ad/one?a=1';"
      "window.location = 'gmsg://ad/two';"
      "window.open('gmsg://ad/three');"
      "var f = document.createElement('iframe'); f.src = 'gmsg://ad/four';"
      "document.body.appendChild(f);"
      "</script></body>",
      "http://127.0.0.1:1/creative.html");
  ASSERT_TRUE(spinMainUntil([&] { return delegate_->events.size() >= 8; }));
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 http://127.0.0.1:1/creative.html", "start", "finish",
                                      "ask 5 gmsg://frame/zero", "ask 5 gmsg://ad/one?a=1",
                                      "ask 5 gmsg://ad/two", "ask 5 gmsg://ad/three",
                                      "ask 5 gmsg://ad/four"}));
  // Refused navigations leave the page where it is.
  EXPECT_EQ(eval("location.href"), "http://127.0.0.1:1/creative.html");
  EXPECT_EQ(delegate_->requests.back().valueForHTTPHeaderField("Referer"),
            "http://127.0.0.1:1/creative.html");
}

TEST_F(UIWebViewTest, RunsOnlyJavaScriptThatArrived) {
  server_.on("GET", "/ok.js", Reply{200, "ran.push('ok');", "application/javascript", {}});
  server_.on("GET", "/gone.js", Reply{404, "ran.push('404 body');", "text/html", {}});
  loadHTML(
      "<body><script>var ran = [];</script>"
      "<script type='text/template'>ran.push('template')</script>"
      "<script type='application/javascript; charset=utf-8'>ran.push('typed')</script>"
      "<script src='/gone.js'></script>"
      "<a id=js href='javascript:ran.push(%22js-url%22)'>run</a><script>"
      "['/gone.js', '/ok.js'].forEach(function (src) {"
      "  var s = document.createElement('script');"
      "  s.onload = function () { ran.push('load ' + src); };"
      "  s.onerror = function () { ran.push('error ' + src); };"
      "  s.src = src; document.body.appendChild(s); });</script></body>",
      server_.url("/page.html"));
  ASSERT_TRUE(spinMainUntil([&] { return eval("ran.length") == "4"; }));
  ASSERT_TRUE(webView_->tapElementWithId("js"));
  // A fetched script runs before its load event; the two fetches may end in either order.
  EXPECT_EQ(eval("ran.indexOf('ok') < ran.indexOf('load /ok.js')"), "true");
  EXPECT_EQ(eval("ran.slice(0, 1).concat(ran.slice(1, 4).sort(), ran.slice(4)).join(',')"),
            "typed,error /gone.js,load /ok.js,ok,js-url");
  // The javascript: link ran in the page and was no navigation.
  EXPECT_EQ(delegate_->events.size(), 3u);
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
  webView_->goBack();                               // nothing to go back to: nothing is asked
  EXPECT_TRUE(webView_->tapElementWithId("held"));  // its listener keeps the page
  EXPECT_FALSE(webView_->tapElementWithId("missing"));
  ASSERT_TRUE(webView_->tapElementWithId("next"));
  waitForLoad();
  EXPECT_EQ(webView_->document().title(), "Second");
  const URLRequest& tapped = delegate_->requests.back();
  EXPECT_EQ(tapped.url, server_.url("/second#top"));
  EXPECT_EQ(tapped.valueForHTTPHeaderField("Referer"), server_.url("/first"));
  RecordedRequest fetched = server_.requests().back();
  EXPECT_EQ(fetched.path, "/second");
  EXPECT_EQ(fetched.header("Referer"), server_.url("/first"));
  EXPECT_EQ(fetched.header("User-Agent"), UIWebView::defaultUserAgent());
  EXPECT_TRUE(webView_->canGoBack());
  EXPECT_FALSE(webView_->canGoForward());

  webView_->goBack();
  waitForLoad();
  EXPECT_EQ(webView_->document().title(), "First");
  EXPECT_FALSE(webView_->canGoBack());
  EXPECT_TRUE(webView_->canGoForward());
  webView_->goForward();
  waitForLoad();
  EXPECT_EQ(webView_->document().title(), "Second");
  EXPECT_FALSE(webView_->canGoForward());
  webView_->reload();  // the same entry again: history keeps its shape
  waitForLoad();
  EXPECT_TRUE(webView_->canGoBack());
  EXPECT_FALSE(webView_->canGoForward());

  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 " + server_.url("/first"), "start", "finish",
                                      "ask 0 " + server_.url("/second#top"), "start", "finish",
                                      "ask 2 " + server_.url("/first"), "start", "finish",
                                      "ask 2 " + server_.url("/second#top"), "start", "finish",
                                      "ask 3 " + server_.url("/second#top"), "start", "finish"}));
}

TEST_F(UIWebViewTest, LoadsDataByTypeAndEncoding) {
  struct Case {
    std::string data;
    const char* mimeType;
    const char* encoding;
    const char* bodyText;
  } cases[] = {
      {"<p>caf\xC3\xA9</p>", "text/html", "UTF-8", "caf\xC3\xA9"},
      {"<p>caf\xE9</p>", "text/html", "ISO-8859-1", "caf\xC3\xA9"},
      {"<b>not markup</b>", "text/plain", "utf-8", "<b>not markup</b>"},
      {"bad \xFF byte", "text/html", "", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    webView_->loadData(c.data, c.mimeType, c.encoding, "http://127.0.0.1:1/base/");
    waitForLoad();
    EXPECT_EQ(webView_->document().body()->textContent(), c.bodyText) << c.data;
    EXPECT_EQ(eval("document.URL"), "http://127.0.0.1:1/base/");
  }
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
      {"ftp://127.0.0.1/file", kURLErrorUnsupportedURL},
  };
  for (const Case& c : cases) {
    load(c.url);
    EXPECT_EQ(delegate_->lastError.domain, kURLErrorDomain);
    EXPECT_EQ(delegate_->lastError.code, c.code) << c.url;
    EXPECT_EQ(delegate_->events.back(), "fail " + std::to_string(c.code) + " " + c.url);
    EXPECT_FALSE(delegate_->lastError.localizedDescription().empty());
    const Value& failingURL = delegate_->lastError.userInfo[web::kURLErrorFailingURLKey];
    ASSERT_TRUE(failingURL.asString());
    EXPECT_EQ(*failingURL.asString(), c.url);
    EXPECT_FALSE(webView_->isLoading());
  }
  // A server's error page is still a page.
  server_.on("GET", "/missing", Reply{404, "<title>Not here</title>", "text/html", {}});
  load(server_.url("/missing"));
  EXPECT_EQ(delegate_->events.back(), "finish");
  EXPECT_EQ(webView_->document().title(), "Not here");
}

// A page the server holds back until the test lets it go.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(UIWebViewTest, ANewerLoadCancelsTheOlderWithMinus999) {
  auto gate = std::make_shared<Gate>();
  server_.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return html("<title>Slow</title>");
  });
  webView_->loadRequest(web::requestWithURL(server_.url("/slow")));
  ASSERT_TRUE(spinMainUntil([&] { return server_.requestCount() == 1; }));
  EXPECT_TRUE(webView_->isLoading());
  webView_->loadHTMLString("<title>Now</title>", "");
  ASSERT_TRUE(spinMainUntil([&] { return delegate_->events.back() == "finish"; }));
  gate->open();
  // The newer navigation is asked for first; only once allowed does it replace the older.
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 " + server_.url("/slow"), "start", "ask 5 about:blank",
                                      "fail -999 " + server_.url("/slow"), "start", "finish"}));
  EXPECT_EQ(webView_->document().title(), "Now");
}

TEST_F(UIWebViewTest, StopLoadingEndsTheLoadWithoutCallbacks) {
  auto gate = std::make_shared<Gate>();
  server_.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return html("<title>Slow</title>");
  });
  server_.on("GET", "/after", html("<title>After</title>"));
  webView_->loadRequest(web::requestWithURL(server_.url("/slow")));
  ASSERT_TRUE(spinMainUntil([&] { return server_.requestCount() == 1; }));
  webView_->stopLoading();
  EXPECT_FALSE(webView_->isLoading());
  gate->open();
  // Queued navigations go too.
  webView_->loadHTMLString("<p>queued</p>", "");
  webView_->stopLoading();
  load(server_.url("/after"));
  EXPECT_EQ(delegate_->events,
            (std::vector<std::string>{"ask 5 " + server_.url("/slow"), "start",
                                      "ask 5 " + server_.url("/after"), "start", "finish"}));
  EXPECT_EQ(webView_->document().title(), "After");
}

class ScriptProtocol : public web::URLProtocol {
 public:
  using URLProtocol::URLProtocol;
  static bool canInitWithRequest(const web::URLRequest& request) {
    return request.url.size() >= 9 &&
           request.url.compare(request.url.size() - 9, 9, "/mraid.js") == 0;
  }
  void startLoading() override {
    web::URLResponse response;
    response.url = request().url;
    response.mimeType = "application/javascript";
    client().didReceiveResponse(response);
    client().didLoadData("var served = '" +
                         request().valueForHTTPHeaderField("Referer").value_or("") + "';");
    client().didFinishLoading();
  }
};

TEST_F(UIWebViewTest, RegisteredProtocolsAnswerBeforeTheNetwork) {
  web::URLProtocol::registerClass<ScriptProtocol>("ScriptProtocol");
  server_.on("GET", "/ad.html",
             html("<script src='/mraid.js'></script><script src='/other.js'></script>"));
  server_.on("GET", "/other.js", Reply{200, "var other = 1;", "application/javascript", {}});
  load(server_.url("/ad.html"));
  web::URLProtocol::unregisterClass("ScriptProtocol");
  EXPECT_EQ(eval("served"), server_.url("/ad.html"));
  EXPECT_EQ(eval("other"), "1");
  std::vector<std::string> paths;
  for (const auto& request : server_.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/ad.html", "/other.js"}));
  EXPECT_FALSE(web::URLProtocol::classForRequest(web::requestWithURL(server_.url("/mraid.js"))));
}

TEST_F(UIWebViewTest, TimersRunOnTheMainLoopAndEndWithTheirPage) {
  ScopedManualClock clock;
  kw::testing::LogCapture log;
  loadHTML(
      "<script>var ticks = 0, once = 0;"
      "var id = setInterval(function () { if (++ticks == 3) clearInterval(id); }, 500);"
      "setTimeout(function (a, b) { once = a + b; }, 1000, 2, 3);"
      "setInterval(\"console.log('page one tick')\", 400);</script>");
  EXPECT_EQ(eval("ticks + ':' + once"), "0:0");
  clock.advanceSeconds(0.5);
  kw::testing::drainMain();
  EXPECT_EQ(eval("ticks + ':' + once"), "1:0");
  clock.advanceSeconds(0.5);
  kw::testing::drainMain();
  EXPECT_EQ(eval("ticks + ':' + once"), "2:5");
  for (int i = 0; i < 4; ++i) {
    clock.advanceSeconds(0.5);
    kw::testing::drainMain();
  }
  EXPECT_EQ(eval("ticks"), "3");
  EXPECT_TRUE(log.contains("page one tick"));

  // A new load starts a fresh global context; the old page's timers are gone.
  loadHTML("<p>two</p>");
  size_t ticksBefore = log.messages().size();
  clock.advanceSeconds(2);
  kw::testing::drainMain();
  EXPECT_EQ(log.messages().size(), ticksBefore);
  EXPECT_EQ(eval("typeof ticks"), "undefined");
}

TEST_F(UIWebViewTest, DrawsBackgroundAndContentByRule) {
  webView_->setBackgroundColor(UIColor::clearColor());
  RGBABitmap blank = webView_->drawBitmap();
  ASSERT_EQ(blank.width, 320u);
  ASSERT_EQ(blank.height, 50u);
  EXPECT_EQ(blank.pixel(10, 10), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  loadHTML("<body bgcolor='#ff0000'><p>ad</p></body>");
  EXPECT_EQ(webView_->drawBitmap().pixel(319, 49), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  loadHTML("<body style='margin:0; background-color: #0f0'>x</body>");
  EXPECT_EQ(webView_->drawBitmap().pixel(0, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  loadHTML("<body><script>var nothingShown = 1;</script></body>");
  EXPECT_EQ(webView_->drawBitmap().pixel(0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  UIWebView::setContentRenderer([](const HTMLDocument& document, RGBABitmap& bitmap) {
    if (document.body()->textContent().empty()) return;
    bitmap.fill(UIColor::blueColor());
  });
  loadHTML("<p>blue</p>");
  EXPECT_EQ(webView_->drawBitmap().pixel(5, 5), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  UIWebView::setContentRenderer({});
  EXPECT_EQ(webView_->drawBitmap().pixel(5, 5), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

}  // namespace
}  // namespace kw
