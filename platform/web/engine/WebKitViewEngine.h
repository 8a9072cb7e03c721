// Main thread only.
//
// WebKitViewEngine: the view engine over WebKitGTK. Each view has its engine's view in an
// offscreen window, the navigations waiting for the delegate, and a watch on the page's web
// process. Its work is spread over three files: the page and its loads (WebKitViewEngine.cpp),
// the navigations offered to the delegate (WebKitNavigation.cpp), and the waits on the page with
// the watch that ends a page that never yields (WebKitPageWatch.cpp).
//
// The application's loads are never held up by the page: one given to a page that spins goes,
// once the watch has ended that page, to a fresh page (once; then it fails), and one whose
// question the page's own navigations took from the engine while it waited for the delegate
// goes, once allowed, to a fresh page, where nothing runs that could take it over. Nor by
// another view's page: when the watch of a view whose page shares the web process ends it, a
// load not yet shown goes to a fresh page (once), and a page shown is loaded again there (once
// until the application's next load).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/web/UIWebView.h"
#include "platform/web/WebRequest.h"
#include "platform/web/engine/ViewEngine.h"

namespace kw::web {

class WebKitViewEngine final : public ViewEngine {
 public:
  explicit WebKitViewEngine(UIWebView& view);
  ~WebKitViewEngine() override;
  WebKitViewEngine(const WebKitViewEngine&) = delete;
  WebKitViewEngine& operator=(const WebKitViewEngine&) = delete;

  void loadRequest(URLRequest request) override;
  void loadData(std::string data, std::string mimeType, std::string textEncodingName,
                std::string baseURL) override;
  bool isLoading() const override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  void goBack() override;
  void goForward() override;
  void clearHistory() override;
  void reload() override;
  void stopLoading() override;

  bool hasPage() const override { return view != nullptr; }
  std::string currentURL() const override;
  std::string evaluateScript(std::string_view script, WaitFor purpose) override;
  void evaluateScriptWithoutWaiting(std::string_view script) override;
  void evaluateScriptWithCompletion(
      std::string_view script, std::function<void(std::optional<std::string>)> answered) override;
  bool tapAtPoint(CGPoint point) override;
  void drawPage(RGBABitmap& bitmap) override;
  int webProcessIdentifier() const override { return webProcess; }

  void resize() override;
  void setHidden(bool hidden) override;
  void updateBackground() override;
  void setMediaPlaybackRequiresUserAction(bool required) override;

 private:
  struct Pending {
    WebKitPolicyDecision* decision = nullptr;  // nullptr for a window.open
    URLRequest request;
    UIWebViewNavigationType type = UIWebViewNavigationTypeOther;
    // A navigation the page started, of its own document or of one of its frames: which one
    // is known once the page's frame addresses up to it have arrived, that is once the round
    // trip numbered `flush` has come back (0: nothing to wait for), or sooner, once a frame
    // was told its address.
    bool fromPage = false;
    uint64_t flush = 0;
    // A request the engine cannot send (another method than GET, or a body): fetched by us
    // once allowed, and its answer shown under its address.
    bool fetchFirst = false;
    // The application's own load, as the engine asked about it; `overtaken` once a navigation
    // of the page's own came after it, which takes the engine's question away: allowed, it is
    // given to a fresh page.
    bool application = false;
    bool overtaken = false;
  };
  // The application's latest load, kept until its page commits, so that it can be given again
  // to a fresh page: once when its page is ended before showing it, and whenever the page's own
  // navigations took the engine's question about it away.
  struct ApplicationLoad {
    std::string url;  // the address the engine asks about
    URLRequest request;
    // loadData(): what is shown at `url`; nullopt for a request.
    std::optional<std::string> data;
    std::string mimeType;
    std::string textEncodingName;
    std::string baseURL;   // as the engine takes it
    bool allowed = false;  // by the delegate
    bool retried = false;  // once, after its page was ended
    bool moved = false;    // once, after the page's own navigation overtook it once allowed
  };
  // State shared with callbacks that may outlive the view.
  struct Life {
    bool alive = true;
    WebKitViewEngine* engine = nullptr;
  };
  // Who sent the page something, so that its answer, whenever it comes, tells that the page
  // answers again (see pageAnswered()).
  struct Asker {
    std::weak_ptr<Life> life;
    uint64_t terminations = 0;  // the engine's count when sent: an ended process's says nothing
  };

  // The script world and message channel that tell which addresses frames were given.
  static constexpr const char* kFrameWorld = "kernwell-frames";
  static constexpr const char* kFrameChannel = "kernwellFrame";

  // The page and its loads (WebKitViewEngine.cpp).
  // Makes the page if there is none; false without an engine, or once the program has ended
  // its web processes.
  bool available();
  void configure();
  void connectSignals();
  void close();
  // Drops the page (and its web process, when its own) and makes a new one for `load`, which
  // the delegate already allowed.
  void loadInFreshPage(ApplicationLoad load);
  // The application's load goes to a fresh page on the loop's next turn.
  void loadInFreshPageSoon();
  void forgetPage();
  void sendApplicationLoad(const ApplicationLoad& load);
  void moveOvertakenApplicationLoad();
  std::shared_ptr<UIWebViewDelegate> delegate() const { return owner.delegate(); }
  std::optional<URLRequest>& shownRequest() { return pageRequest(owner); }
  void load(const URLRequest& request);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, WebKitViewEngine* self);
  void started();
  void finished();
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                             WebKitViewEngine* self);
  static gboolean loadFailedWithTLSErrors(WebKitWebView*, const char* uri, GTlsCertificate*,
                                          GTlsCertificateFlags, WebKitViewEngine* self);
  void fail(const Error& error);
  static gboolean answerScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                     WebKitViewEngine* self);

  // Navigations (WebKitNavigation.cpp).
  void watchFrames();
  static void frameSourceReceived(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  WebKitViewEngine* self);
  URLRequest requestOf(WebKitURIRequest* engineRequest, bool fromPage);
  // Whether a window.open of `url` from the shown page may load.
  bool pageMayOpen(const std::string& url) const;
  std::optional<URLRequest> takeRequested(const std::string& url);
  void forgetUnaskedLoads();
  bool takeStoppedLoad(const std::string& url);
  void stopTripDone();
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, WebKitViewEngine* self);
  static GtkWidget* createWindow(WebKitWebView*, WebKitNavigationAction* action,
                                 WebKitViewEngine* self);
  void offer(WebKitNavigationAction* action, WebKitPolicyDecision* decision);
  bool flushInFlight() const { return flushesDone < flushesSent; }
  void sendFlush();
  void flushDone();
  bool settled(const Pending& navigation) const;
  void settleFrame(Pending& navigation);
  // Adds a navigation for the delegate to decide, in turn.
  void queue(Pending navigation);
  void scheduleDrain();
  void drain();
  void decide(Pending& navigation, bool allowed);
  void startFetch(URLRequest request);
  void fetched(const std::string& url, Result<FetchResult> result);
  void endFetch(bool report);
  void dropPending();

  // Waits on the page and the watch on its web process (WebKitPageWatch.cpp).
  void roundTrip(const char* world, const char* sourceURI, void (*answered)(WebKitViewEngine&));
  Asker asker() const { return {life, terminations}; }
  // The page's web process answered something `asker` sent it (a value or an error).
  static void pageAnswered(const Asker& asker);
  // Sends `script` to the page; `answered`, when given, gets the page's answer if it comes
  // while the page is still this view's.
  void sendScript(std::string_view script,
                  std::function<void(std::optional<std::string>)> answered);
  // True, after noting the wait not run, when the main thread does not wait on the page for
  // `purpose`: it left a wait unanswered and has answered nothing since, or, for a drawing, its
  // web process has neither shown a page nor answered anything since it started.
  bool skipWaitOnPage(WaitFor purpose);
  bool waitForPage(const std::function<bool()>& answered);
  void startProbing();
  void stopProbing();
  static gboolean probeTick(gpointer data);
  void probe();
  std::optional<double> processorSinceProbe() const;
  bool probeOverdue() const;
  void endUnresponsivePage();
  bool retryApplicationLoadInFreshPage();
  bool reloadShownPageInFreshPage();
  void keepShownLoad();
  static gboolean messageReceived(WebKitWebView*, WebKitUserMessage* message,
                                  WebKitViewEngine* self);
  void webProcessReported(int pid);
  static void responsivenessChanged(WebKitWebView* view, GParamSpec*, WebKitViewEngine* self);
  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                WebKitViewEngine* self);

  UIWebView& owner;
  std::shared_ptr<Life> life = std::make_shared<Life>();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Addresses given to the page's frame elements, in the order the page gave them, each
  // waiting for the navigation it starts.
  std::deque<std::string> frameSources;
  // The fetch of a request the engine cannot send, and whether its start was told.
  std::shared_ptr<FetchHandle> fetch;
  bool fetchStartTold = false;
  // The request whose fetched answer is the page shown, sent again on reload.
  std::optional<URLRequest> fetchedPage;
  // Round trips to the page that bring its frame addresses in: sent and come back.
  uint64_t flushesSent = 0;
  uint64_t flushesDone = 0;
  std::deque<Pending> pending;
  std::optional<ApplicationLoad> applicationLoad;
  // The load of the page shown, once it committed, to show it again in a fresh page when another
  // page's loop ended their process (nullopt for an answer we fetched: a form is not sent again
  // unasked); and whether that happened since the application's last load.
  std::optional<ApplicationLoad> shownLoad;
  bool reloadedAfterEnding = false;
  bool drainScheduled = false;
  bool draining = false;
  // Requests the application asked for, by URL, so the delegate sees their own headers.
  std::deque<URLRequest> requested;
  // window.open targets the delegate allowed, loaded without asking again.
  std::multiset<std::string> approved;
  // The application's loads stopped before the engine asked about them, by URL, each with the
  // number of the round trip sent at its stop. The engine still asks about them; they are
  // refused unseen until that round trip comes back, after every question sent before it.
  std::deque<std::pair<uint64_t, std::string>> stoppedLoads;
  uint64_t stopTripsSent = 0;
  uint64_t stopTripsDone = 0;
  // After stopLoading the stopped load's late events are not reported, until a navigation
  // decided after the stop starts.
  bool quiet = false;
  bool decidedSinceStop = false;
  bool failed = false;  // the load in flight has reported its failure
  // The application's load is on its way to a fresh page, where it goes on.
  bool loadMoving = false;
  bool loadActive = false;  // between a main-frame start and its end
  // The watch on the web process.
  guint probeSource = 0;
  bool probeOutstanding = false;
  gint64 probeSentAt = 0;
  // The page's web process, as its extension tells (0 until then), and the processor time it
  // had used when the outstanding probe was sent.
  int webProcess = 0;
  std::optional<double> probeSentAtProcessor;
  bool ending = false;  // the page is being ended as unresponsive
  // The page left a wait unanswered and has answered nothing since: it is not waited on again
  // until it does, so the main thread waits on one page no longer than one wait at a stretch.
  bool silent = false;
  // The page's web process has answered something sent to it, or shown a page, since it
  // started; until then nothing is drawn of the page, so that the screen never waits on a
  // process still starting.
  bool answered = false;
  // Web processes of this view that ended: a wait for the page sees its page go.
  uint64_t terminations = 0;
  // clearHistory(): the back pages up to this count are forgotten, and so are the forward
  // pages while the item then shown stays shown (set until the next page commits).
  guint historyFloor = 0;
  bool forwardForgotten = false;
};

// The engine keeps the script values it hands us in a JavaScript context of this process,
// which it tears down when idle; `value`'s context is kept for the process's life (see
// WebKitPageWatch.cpp).
void keepScriptContext(JSCValue* value);

}  // namespace kw::web
