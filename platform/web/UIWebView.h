// Main thread only.
//
// UIWebView: a view that shows web pages through the web engine (WebKitGTK, see engine/).
// Pages run in the engine's web processes; their events come back through GLib, which runs
// inside our main run loop, so every delegate call arrives on the main thread while the loop
// turns. The view's frame is the page's viewport, hiding the view hides the page, touches on
// the view reach the page as the engine's own touch, mouse and click events, and drawBitmap()
// draws the page as the engine renders it. The view hands its page work to the engine through
// engine/ViewEngine.h, so this header and its callers build without the engine's headers.
//
// Navigations: every navigation of the main frame, of its frames and of window.open is offered
// to the delegate one at a time, in the order the engine reports them; a refused one goes no
// further, so "gmsg:" URLs and the like reach whoever decides from any frame. An allowed
// window.open loads in this view. A burst of location changes in one frame collapses to the
// last, as in browsers. Each offered request's mainDocumentURL tells whose navigation it is: its
// own URL for the page's document (the application's loads, the page's own location changes,
// history, window.open), the page's address for a frame's (a frame element given an address by
// the parser, by insertion or by a change of its source, in any frame of the page). A frame
// that changes its own location is taken for the page's document: the engine does not say
// which frame a navigation is for, and nothing in a page sees such a change coming. A
// main-frame load calls webViewDidStartLoad, then webViewDidFinishLoad once the page and its load
// event are done, or webViewDidFailLoadWithError with an error of the URL domain naming the failing
// URL. A load replaced by a newer one fails with kURLErrorCancelled (-999); stopLoading ends the
// load in flight with no callback at all.
//
// File URLs name device paths (see DeviceRoot.h): a page's "file:" loads, its own document
// included, read the device root and never the host's files. As on the platform, only a page
// given without a base URL or a file's own page may load them; a page from the network may not.
//
// A page that stops answering (a script that never yields) or whose web process dies is
// ended, and its view reports a failed load; the view can load again afterwards. Views share
// web processes only within their group (webProcessGroup()); when a page that never yields is
// ended, the other views whose pages ran in its process lose nothing: a load not yet shown goes
// on in a fresh page, and a page shown is loaded again there (once until the next load).
//
// The delegate is held weakly; callbacks never run after it is cleared.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIView.h"
#include "platform/web/WebRequest.h"

namespace kw {

namespace web {
class ViewEngine;
}

using URLRequest = web::URLRequest;

enum UIWebViewNavigationType : int64_t {
  UIWebViewNavigationTypeLinkClicked = 0,
  UIWebViewNavigationTypeFormSubmitted = 1,
  UIWebViewNavigationTypeBackForward = 2,
  UIWebViewNavigationTypeReload = 3,
  UIWebViewNavigationTypeFormResubmitted = 4,
  UIWebViewNavigationTypeOther = 5,
};

enum UIDataDetectorTypes : uint64_t {
  UIDataDetectorTypeNone = 0,
  UIDataDetectorTypePhoneNumber = 1 << 0,
  UIDataDetectorTypeLink = 1 << 1,
  UIDataDetectorTypeAddress = 1 << 2,
  UIDataDetectorTypeCalendarEvent = 1 << 3,
  UIDataDetectorTypeAll = UINT64_MAX,
};

class UIWebView;

class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  // True lets the navigation go ahead. Default: true.
  virtual bool webViewShouldStartLoadWithRequest(UIWebView& webView, const URLRequest& request,
                                                 UIWebViewNavigationType navigationType);
  virtual void webViewDidStartLoad(UIWebView& webView);
  virtual void webViewDidFinishLoad(UIWebView& webView);
  virtual void webViewDidFailLoadWithError(UIWebView& webView, const Error& error);
};

// Pixels in rows from the top, four bytes each (red, green, blue, alpha), not premultiplied.
struct RGBABitmap {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> pixels;

  RGBABitmap() = default;
  RGBABitmap(size_t w, size_t h) : width(w), height(h), pixels(w * h * 4, 0) {}
  std::array<uint8_t, 4> pixel(size_t x, size_t y) const;
  void fill(const UIColor& color);
  // How many of the width × height pixels are exactly these four bytes.
  size_t countPixelsEqualTo(std::array<uint8_t, 4> rgba) const;
  // How many of them, premultiplied by their alpha as they are painted into a premultiplied
  // context, are exactly these premultiplied four bytes.
  size_t countPixelsPaintedAs(std::array<uint8_t, 4> premultiplied) const;
};

// One of the main thread's waits on a page, as tests see it once it has ended.
struct PageWaitRecord {
  enum class Ending {
    Answered,  // the page answered
    PageGone,  // the page was ended, or its view closed
    RanOut,    // the wait reached its deadline unanswered
    // The page had left a wait unanswered and answered nothing since, or (for a drawing) its
    // web process has neither shown a page nor answered anything since it started.
    NotWaited,
  };
  // The waits before it since the test began (for a program, since it started), plus one:
  // tells which waits came since another, once only the latest are kept.
  uint64_t number = 0;
  Ending ending = Ending::Answered;
  int depth = 0;  // 1 for a wait begun inside no other
  // Where the wait would have ended alone (its start and scriptTimeout()), and where it could
  // end at most: the deadline of the wait it ran inside, when that came first. Host time.
  std::chrono::steady_clock::time_point limit;
  std::chrono::steady_clock::time_point deadline;
  // For a wait that ran out: over how many seconds of waiting the page's business was judged.
  double judgedOver = 0;
};

class UIWebView : public UIView {
 public:
  explicit UIWebView(CGRect frame = CGRectZero);
  ~UIWebView() override;
  std::string className() const override { return "UIWebView"; }

  std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Loading. Each is offered to the delegate first (navigation type other).
  // A request is sent with its method, header fields and body; the answer of one the engine
  // cannot send itself (not GET, or with a body) is shown as the page at the address that
  // answered; reloading such a page sends the request again (navigation type form
  // resubmitted).
  void loadRequest(URLRequest request);
  // `baseURL` "" stands for no base ("about:blank"); such a page may show device files by
  // their file: URLs.
  void loadHTMLString(std::string html, std::string baseURL);
  // Data with its MIME type and text encoding ("" for UTF-8), shown as the engine shows that
  // type.
  void loadData(std::string data, std::string mimeType, std::string textEncodingName,
                std::string baseURL);

  // The request of the page shown or being loaded; nullopt before the first load.
  const std::optional<URLRequest>& request() const { return request_; }
  bool isLoading() const;
  bool canGoBack() const;
  bool canGoForward() const;
  void goBack();
  void goForward();
  // Forgets the pages before and after the one shown: canGoBack() and canGoForward() are
  // false until the view navigates again. For a view handed on to a new owner.
  void clearHistory();
  void reload();
  // Stops the load in flight and drops navigations not yet decided, with no delegate callback.
  void stopLoading();

  // Runs `script` in the page and answers a string, number or boolean as text; undefined,
  // null, objects, exceptions and a dead page give "", and so does a page that does not answer
  // within scriptTimeout() (2 s). A page whose web process kept running without answering for
  // that whole wait is ended then (its delegate hears of a failed load); one merely starved of
  // the processor is left alone. The main run loop turns meanwhile, so delegate calls and other
  // callbacks may run inside, and may wait on a page in turn: such a wait ends no later than
  // the one it runs in, so the main thread never waits on pages for longer than
  // scriptTimeout() at a stretch. Nor on one page across calls: a page that left a wait
  // unanswered is not waited on again (its scripts are sent, and "" answered at once; pictures
  // of it are not taken) until it has answered anything sent to it, such as the watch's probe or
  // a script run for what it does.
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script);
  // Runs `script` in the page for what it does (an event to the page, a command), without
  // waiting: its result is dropped, and the main run loop does not turn inside the call.
  // Scripts reach the page in the order given, with those of the calls above and below.
  void evaluateJavaScript(std::string_view script);
  // Runs `script` in the page without waiting; `completionHandler` gets the page's answer on the
  // main thread whenever it comes, as text as above, or nullopt when none can come (the page's
  // web process ended first). It is not called once the view has closed or its page was ended
  // and made afresh. For an answer the program goes by: "" from the call above may be a page's
  // silence, where this tells an answer from none and waits for the page as long as it takes.
  void evaluateJavaScript(std::string_view script,
                          std::function<void(std::optional<std::string>)> completionHandler);

  // Settings kept for the page's owner.
  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool v) { scalesPageToFit_ = v; }
  uint64_t dataDetectorTypes() const { return dataDetectorTypes_; }
  void setDataDetectorTypes(uint64_t v) { dataDetectorTypes_ = v; }
  bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
  void setAllowsInlineMediaPlayback(bool v) { allowsInlineMediaPlayback_ = v; }
  bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
  void setMediaPlaybackRequiresUserAction(bool v);
  bool mediaPlaybackAllowsAirPlay() const { return mediaPlaybackAllowsAirPlay_; }
  void setMediaPlaybackAllowsAirPlay(bool v) { mediaPlaybackAllowsAirPlay_ = v; }
  const std::shared_ptr<UIScrollView>& scrollView() const { return scrollView_; }

  // A user's tap at `point` (the view's coordinates): the page gets touchstart, touchend,
  // mousedown, mouseup and click at that point, as trusted events. False without a page.
  bool tapAtPoint(CGPoint point);
  // A tap at the centre of the element with `id`; false when no such element is shown.
  bool tapElementWithId(std::string_view id);
  // The page's title ("" without one) and its visible text (document.body.innerText, then
  // what each text area on show holds), for showing: "" at once from a page whose web process
  // has neither shown a page nor answered anything since it started, as one still starting.
  std::string title() const;
  std::string visibleText();

  // The User-Agent of the view's requests, made from the device profile.
  static std::string defaultUserAgent();
  // How many views are alive: tests check that none outlives the test that made it (its page
  // would share a web process with the next test's pages).
  static size_t liveCount();

  // The page as the engine renders it, over the view's background colour, at one pixel per
  // point; the background alone before any page, and at once from a page whose web process has
  // neither shown a page nor answered anything since it started.
  RGBABitmap drawBitmap();

  // Geometry, visibility and touches reach the page.
  void setFrame(CGRect frame) override;
  void setHidden(bool hidden) override;
  void setBackgroundColor(std::optional<UIColor> color) override;
  std::shared_ptr<UIView> hitTest(CGPoint point, const UIEvent* event) override;
  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

  // Title and address of the page, and its visible text, for the text front end.
  std::string textDescription() const override;
  std::vector<std::string> textBody() const override;

  // The process id of the engine's web process the page runs in; 0 before it is known.
  int webProcessIdentifier() const;
  // Whether the view's pages run in a web process of their own rather than one shared with
  // other views, so that ending another view's page never takes this one down. Changing it
  // drops the page shown: set it before loading.
  bool usesOwnWebProcess() const { return ownWebProcess_; }
  void setUsesOwnWebProcess(bool own);
  // The views whose pages may share web processes with this one's: those of the same group
  // ("" by default), spread over a few processes of the group's own. Pages of different groups
  // never share a process, so that the ending of a page that never yields reaches no view of
  // another group. Changing it drops the page shown: set it before loading.
  const std::string& webProcessGroup() const { return webProcessGroup_; }
  void setWebProcessGroup(std::string group);

  // How long a synchronous script evaluation or snapshot waits at most (seconds), and how much
  // processor time a page's web process may spend leaving the engine's questions unanswered
  // before the page is ended as unresponsive. A process that has not yet told which it is, as
  // one a busy machine is slow to start, is ended only after a much longer wait on the clock.
  static double scriptTimeout();
  static double unresponsiveTimeout();
  static void setTimeoutsForTesting(double script, double unresponsive);
  // Keeps back (true) or hands over (false) the pages' reports of which web process they run
  // in, as a machine too busy to start a web process promptly does.
  static void holdWebProcessReportsForTesting(bool held);
  // How deeply the main thread's waits on pages have nested at most since the test began: 1
  // when each ended before the next began, 0 when there was none.
  static int deepestPageWaitForTesting();
  // The main thread's waits on pages since the test began (the latest 256), in the order they
  // ended (a wait begun inside another ends before it).
  static std::vector<PageWaitRecord> pageWaitsForTesting();

 private:
  // The engine keeps the request up with the page shown.
  friend class web::ViewEngine;

  std::weak_ptr<UIWebViewDelegate> delegate_;
  std::shared_ptr<UIScrollView> scrollView_;
  // The engine's side of the view (see engine/ViewEngine.h): the page and everything on it.
  std::unique_ptr<web::ViewEngine> engine_;
  std::optional<URLRequest> request_;
  bool scalesPageToFit_ = false;
  uint64_t dataDetectorTypes_ = UIDataDetectorTypePhoneNumber;
  bool allowsInlineMediaPlayback_ = false;
  bool mediaPlaybackRequiresUserAction_ = true;
  bool mediaPlaybackAllowsAirPlay_ = true;
  bool ownWebProcess_ = false;
  std::string webProcessGroup_;
};

}  // namespace kw
