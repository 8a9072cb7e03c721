#include "platform/web/UIWebView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Singleton.h"
#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/web/WebEngine.h"
#include "platform/web/scripts/ElementCenter.js.h"
#include "platform/web/scripts/FrameSources.js.h"
#include "platform/web/scripts/VisibleText.js.h"

namespace kw {

namespace {

// A page that never yields is ended after this many seconds of its process's processor time
// (of the clock while the process is not yet known). A fresh web process on a busy machine
// can take a few seconds to answer its first probe, so the wait leaves it room.
constexpr double kDefaultUnresponsiveWait = 10;
// The main thread waits on a page at most this long (seconds): the screen never freezes for
// longer than that for one page.
constexpr double kDefaultScriptWait = 2;
double scriptWait = kDefaultScriptWait;
double unresponsiveWait = kDefaultUnresponsiveWait;
[[maybe_unused]] const bool gWaitsReset = registerTestReset([] {
  scriptWait = kDefaultScriptWait;
  unresponsiveWait = kDefaultUnresponsiveWait;
});
// A page that left the main thread waiting in vain is ended when its web process spent at
// least this share of the wait running: it is busy and not answering, not merely starved of
// the processor or waiting for the network.
constexpr double kBusyShareOfWait = 0.1;
// How often a loading page is asked whether it still answers (milliseconds).
constexpr guint kProbeIntervalMs = 500;
// The script world and message channel that tell which addresses frames were given.
constexpr const char* kFrameWorld = "kernwell-frames";
constexpr const char* kFrameChannel = "kernwellFrame";
// Frame addresses kept for navigations still to come; older ones are dropped past this many.
constexpr size_t kMaxFrameSources = 1024;

// Processor time (user and system) process `pid` has used, in seconds; nullopt when it cannot
// be read (the process is gone).
std::optional<double> processorSeconds(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  size_t name = line.rfind(')');  // the program's name may hold spaces and parentheses
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name + 1));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // After the name: state is field 3; user time is field 14, system time field 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!fields) return std::nullopt;
  long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<double>(user + system) / static_cast<double>(ticks > 0 ? ticks : 100);
}

uint8_t to8(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

GdkRGBA gdkColor(const std::optional<UIColor>& color) {
  if (!color) return GdkRGBA{1, 1, 1, 1};
  return GdkRGBA{color->red(), color->green(), color->blue(), color->alpha()};
}

// The engine's errors as the platform's URL errors, naming the failing URL.
Error loadError(const GError* error, const std::string& url) {
  int64_t code = kURLErrorUnknown;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        code = kURLErrorCancelled;
        break;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        code = kURLErrorUnsupportedURL;
        break;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        code = -1100;  // the platform's "file does not exist"
        break;
      default:
        code = kURLErrorUnknown;
    }
  } else if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        code = kURLErrorCannotConnectToHost;
        break;
      case G_IO_ERROR_TIMED_OUT:
        code = kURLErrorTimedOut;
        break;
      case G_IO_ERROR_CANCELLED:
        code = kURLErrorCancelled;
        break;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
        code = kURLErrorNetworkConnectionLost;
        break;
      default:
        code = kURLErrorUnknown;
    }
  } else if (error->domain == WEBKIT_POLICY_ERROR &&
             error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) {
    code = kURLErrorCannotConnectToHost;
  } else if (error->domain == G_RESOLVER_ERROR) {
    code = kURLErrorCannotFindHost;
  } else if (error->domain == G_TLS_ERROR) {
    code = kURLErrorSecureConnectionFailed;
  }
  return web::urlError(code, error->message ? error->message : "the load failed", url);
}

// The engine keeps the script values it hands us in a JavaScript context of this process,
// which it tears down when idle. That teardown runs the engine's inline standard-library code
// bound to the sanitized build's copies, which the undefined-behaviour checker misreads as a
// fault; kept for the process's life, the context is made once and never torn down.
void keepScriptContext(JSCValue* value) {
  static JSCContext* kept = nullptr;
  if (!kept) kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
}

// The certificate authority the process's URL connections trust beyond the system's (a test
// server's own certificate) is trusted by the engine too, for the host of an https page
// about to load, so the engine and our connections agree on which servers are genuine.
void trustCertificateForPage(const std::string& url) {
  if (web::urlScheme(url) != "https") return;
  const std::string file = URLConnection::trustedCertificateFile();
  web::WebEngine* engine = web::WebEngine::shared();
  if (file.empty() || !engine) return;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return;
  if (const char* host = g_uri_get_host(uri)) {
    GError* error = nullptr;
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error)) {
      webkit_web_context_allow_tls_certificate_for_host(engine->context(), certificate, host);
      g_object_unref(certificate);
    }
    g_clear_error(&error);
  }
  g_uri_unref(uri);
}

std::string scriptCall(const char* function, std::string_view argument) {
  return std::string(function) + "(" + nlohmann::json(std::string(argument)).dump() + ")";
}

}  // namespace

bool UIWebViewDelegate::webViewShouldStartLoadWithRequest(UIWebView&, const URLRequest&,
                                                          UIWebViewNavigationType) {
  return true;
}
void UIWebViewDelegate::webViewDidStartLoad(UIWebView&) {}
void UIWebViewDelegate::webViewDidFinishLoad(UIWebView&) {}
void UIWebViewDelegate::webViewDidFailLoadWithError(UIWebView&, const Error&) {}

std::array<uint8_t, 4> RGBABitmap::pixel(size_t x, size_t y) const {
  if (x >= width || y >= height) return {0, 0, 0, 0};
  size_t at = (y * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

void RGBABitmap::fill(const UIColor& color) {
  std::array<uint8_t, 4> value = {to8(color.red()), to8(color.green()), to8(color.blue()),
                                  to8(color.alpha())};
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    std::copy(value.begin(), value.end(), pixels.begin() + i);
}

// The engine's side of one view: the engine's view in an offscreen window, the navigations
// waiting for the delegate, and the watch on the page's web process.
struct UIWebView::Engine {
  struct Pending {
    WebKitPolicyDecision* decision = nullptr;  // nullptr for a window.open
    URLRequest request;
    UIWebViewNavigationType type = UIWebViewNavigationTypeOther;
    // A navigation the page started, of its own document or of one of its frames: which one
    // is known once the page's frame addresses up to it have arrived, that is once the round
    // trip numbered `flush` has come back (0: nothing to wait for).
    bool fromPage = false;
    uint64_t flush = 0;
    // A request the engine cannot send (another method than GET, or a body): fetched by us
    // once allowed, and its answer shown under its address.
    bool fetchFirst = false;
  };
  // State shared with callbacks that may outlive the view.
  struct Life {
    bool alive = true;
    Engine* engine = nullptr;
  };

  UIWebView& owner;
  std::shared_ptr<Life> life = std::make_shared<Life>();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Addresses given to the page's frame elements, in the order the page gave them, each
  // waiting for the navigation it starts.
  std::deque<std::string> frameSources;
  // The fetch of a request the engine cannot send, and whether its start was told.
  std::shared_ptr<web::FetchHandle> fetch;
  bool fetchStartTold = false;
  // The request whose fetched answer is the page shown, sent again on reload.
  std::optional<URLRequest> fetchedPage;
  // Round trips to the page that bring its frame addresses in: sent and come back.
  uint64_t flushesSent = 0;
  uint64_t flushesDone = 0;
  std::deque<Pending> pending;
  bool drainScheduled = false;
  bool draining = false;
  // Requests the application asked for, by URL, so the delegate sees their own headers.
  std::deque<URLRequest> requested;
  // window.open targets the delegate allowed, loaded without asking again.
  std::multiset<std::string> approved;
  // After stopLoading the stopped load's late events are not reported, until a navigation
  // decided after the stop starts.
  bool quiet = false;
  bool decidedSinceStop = false;
  bool failed = false;      // the load in flight has reported its failure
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
  // Web processes of this view that ended: a wait for the page sees its page go.
  uint64_t terminations = 0;
  // clearHistory(): the back pages up to this count are forgotten, and so are the forward
  // pages while the item then shown stays shown (set until the next page commits).
  guint historyFloor = 0;
  bool forwardForgotten = false;

  explicit Engine(UIWebView& view) : owner(view) { life->engine = this; }
  ~Engine() { close(); }

  bool available() {
    if (view) return true;
    web::WebEngine* engine = web::WebEngine::shared();
    if (!engine) return false;
    content = webkit_user_content_manager_new();
    watchFrames();
    view = engine->makeWebView(content, owner.ownWebProcess_);
    configure();
    window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    resize();
    updateBackground();
    gtk_widget_show(GTK_WIDGET(view));
    if (!owner.isHidden()) gtk_widget_show(window);
    connectSignals();
    return true;
  }

  void configure() {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_user_agent(settings, defaultUserAgent().c_str());
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Scripts may open windows; each window.open is offered to the delegate.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(
        settings, owner.mediaPlaybackRequiresUserAction_ ? TRUE : FALSE);
  }

  // The frame addresses come from a script of ours in every frame of the page (see
  // FrameSources.js), in a world of its own.
  void watchFrames() {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        web::scripts::kFrameSources, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFrameWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    std::string signal = std::string("script-message-received::") + kFrameChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(frameSourceReceived), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kFrameChannel,
                                                                         kFrameWorld);
  }

  static void frameSourceReceived(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  Engine* self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    keepScriptContext(value);
    char* text = jsc_value_to_string(value);
    self->frameSources.emplace_back(text ? text : "");
    g_free(text);
    while (self->frameSources.size() > kMaxFrameSources) self->frameSources.pop_front();
  }

  void connectSignals() {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(createWindow), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(loadFailedWithTLSErrors),
                     this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(processTerminated), this);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(responsivenessChanged),
                     this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(messageReceived), this);
  }

  void close() {
    life->alive = false;
    for (Pending& navigation : pending) {
      if (navigation.decision) {
        webkit_policy_decision_ignore(navigation.decision);
        g_object_unref(navigation.decision);
      }
    }
    pending.clear();
    stopProbing();
    if (fetch) fetch->cancel();
    fetch.reset();
    if (content) {
      g_signal_handlers_disconnect_by_data(content, this);
      webkit_user_content_manager_unregister_script_message_handler_in_world(content, kFrameChannel,
                                                                             kFrameWorld);
      g_object_unref(content);
      content = nullptr;
    }
    if (!view) return;
    g_signal_handlers_disconnect_by_data(view, this);
    webkit_web_view_stop_loading(view);
    if (web::WebEngine* engine = web::WebEngine::shared()) engine->forgetWebView(view);
    gtk_widget_destroy(window);  // takes the engine's view with it
    g_object_unref(view);
    view = nullptr;
    window = nullptr;
  }

  void resize() {
    if (!view) return;
    CGSize size = owner.bounds().size;
    int width = std::max(1, static_cast<int>(std::lround(size.width)));
    int height = std::max(1, static_cast<int>(std::lround(size.height)));
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_window_resize(GTK_WINDOW(window), width, height);
    GtkAllocation allocation{0, 0, width, height};
    gtk_widget_size_allocate(window, &allocation);
  }

  void updateBackground() {
    if (!view) return;
    GdkRGBA color = gdkColor(owner.backgroundColor());
    webkit_web_view_set_background_color(view, &color);
  }

  std::shared_ptr<UIWebViewDelegate> delegate() const { return owner.delegate_.lock(); }

  // Navigations.

  URLRequest requestOf(WebKitURIRequest* engineRequest, bool fromPage) {
    URLRequest request = web::requestWithURL(webkit_uri_request_get_uri(engineRequest));
    if (const char* method = webkit_uri_request_get_http_method(engineRequest))
      request.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest)) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value))
        request.setValueForHTTPHeaderField(value, name);
    }
    // The engine adds its User-Agent to every request it sends, after the page decided.
    if (!request.valueForHTTPHeaderField("User-Agent"))
      request.setValueForHTTPHeaderField(defaultUserAgent(), "User-Agent");
    if (fromPage && !request.valueForHTTPHeaderField("Referer")) {
      const char* current = webkit_web_view_get_uri(view);
      std::string page = current ? current : "";
      std::string scheme = web::urlScheme(page);
      if (scheme == "http" || scheme == "https")
        request.setValueForHTTPHeaderField(std::string(web::urlWithoutFragment(page)), "Referer");
    }
    return request;
  }

  // The request the application asked for with this URL, taken from those waiting.
  std::optional<URLRequest> takeRequested(const std::string& url) {
    auto found = std::find_if(requested.begin(), requested.end(),
                              [&](const URLRequest& r) { return r.url == url; });
    if (found == requested.end()) return std::nullopt;
    URLRequest request = std::move(*found);
    requested.erase(found);
    return request;
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, Engine* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the engine's own choice
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    self->offer(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? nullptr : decision);
    return TRUE;
  }

  static GtkWidget* createWindow(WebKitWebView*, WebKitNavigationAction* action, Engine* self) {
    self->offer(action, nullptr);
    return nullptr;  // no second window: an allowed window.open loads here
  }

  void offer(WebKitNavigationAction* action, WebKitPolicyDecision* decision) {
    Pending navigation;
    auto type =
        static_cast<UIWebViewNavigationType>(webkit_navigation_action_get_navigation_type(action));
    WebKitURIRequest* engineRequest = webkit_navigation_action_get_request(action);
    std::string url = webkit_uri_request_get_uri(engineRequest);
    if (decision) {
      if (auto approvedOpen = approved.find(url);
          approvedOpen != approved.end() && type == UIWebViewNavigationTypeOther) {
        approved.erase(approvedOpen);
        webkit_policy_decision_use(decision);
        return;
      }
      navigation.decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    }
    std::optional<URLRequest> asked =
        type == UIWebViewNavigationTypeOther ? takeRequested(url) : std::nullopt;
    navigation.request = asked ? std::move(*asked) : requestOf(engineRequest, true);
    navigation.type = type;
    // The application's own loads, history and reloads, and window.open (which loads in this
    // view) are of the page's own document; what else the page starts may be a frame's.
    navigation.request.mainDocumentURL = url;
    navigation.fromPage = decision && !asked && type != UIWebViewNavigationTypeBackForward &&
                          type != UIWebViewNavigationTypeReload;
    // The engine asks about an "about:" frame while the page waits for the answer, so no
    // round trip to the page can come back before it: the addresses already here decide.
    if (navigation.fromPage && web::urlScheme(url) != "about") {
      navigation.flush = flushesSent + 1;  // the round trip in flight left before it
      if (!flushInFlight()) sendFlush();
    }
    pending.push_back(std::move(navigation));
    scheduleDrain();
  }

  bool flushInFlight() const { return flushesDone < flushesSent; }

  // Evaluates the empty script "0" in the script world `world` and calls `answered` with this
  // engine once the page process has answered (with a value or an error), if the view still
  // lives then.
  void roundTrip(const char* world, const char* sourceURI, void (*answered)(Engine&)) {
    struct Awaited {
      std::weak_ptr<Life> life;
      void (*answered)(Engine&);
    };
    webkit_web_view_evaluate_javascript(
        view, "0", -1, world, sourceURI, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Awaited> awaited(static_cast<Awaited*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            keepScriptContext(value);
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          auto alive = awaited->life.lock();
          if (alive && alive->alive) awaited->answered(*alive->engine);
        },
        new Awaited{life, answered});
  }

  // A round trip to the page: when it comes back, every frame address the page gave before
  // the navigations now waiting has arrived (they travel the same way, in order).
  void sendFlush() {
    ++flushesSent;
    // An error (a page ended or gone) brings nothing more: decide with what is here.
    roundTrip(kFrameWorld, "kernwell-flush", [](Engine& engine) { engine.flushDone(); });
    probe();  // a page that never yields never answers: the watch ends it
  }

  void flushDone() {
    ++flushesDone;
    bool more = std::any_of(pending.begin(), pending.end(),
                            [&](const Pending& p) { return p.flush > flushesDone; });
    if (more && !flushInFlight()) sendFlush();
    scheduleDrain();
  }

  // A navigation the page started is a frame's when a frame element was given its address;
  // each address is taken once, by the first navigation to it.
  void settleFrame(Pending& navigation) {
    if (!navigation.fromPage) return;
    auto found = std::find(frameSources.begin(), frameSources.end(), navigation.request.url);
    if (found == frameSources.end()) return;
    frameSources.erase(found);
    std::string page = currentURL();
    navigation.request.mainDocumentURL =
        page.empty() && owner.request_ ? owner.request_->url : page;
  }

  void scheduleDrain() {
    if (drainScheduled || draining) return;
    drainScheduled = true;
    RunLoop::main().perform([this, life = std::weak_ptr<Life>(life)] {
      auto alive = life.lock();
      if (!alive || !alive->alive) return;
      drainScheduled = false;
      drain();
    });
  }

  // One navigation at a time, in order; a navigation offered while the delegate decides (it
  // may turn the run loop) waits for its turn.
  void drain() {
    std::weak_ptr<Life> weak = life;
    draining = true;
    while (!pending.empty() && pending.front().flush <= flushesDone) {
      Pending navigation = std::move(pending.front());
      pending.pop_front();
      settleFrame(navigation);
      bool allowed = true;
      if (auto decider = delegate()) {
        allowed =
            decider->webViewShouldStartLoadWithRequest(owner, navigation.request, navigation.type);
      }
      auto alive = weak.lock();
      if (!alive || !alive->alive) {
        if (navigation.decision) {
          webkit_policy_decision_ignore(navigation.decision);
          g_object_unref(navigation.decision);
        }
        return;
      }
      decide(navigation, allowed);
    }
    draining = false;
  }

  void decide(Pending& navigation, bool allowed) {
    if (allowed) decidedSinceStop = true;
    if (navigation.decision) {
      if (allowed) {
        webkit_policy_decision_use(navigation.decision);
      } else {
        webkit_policy_decision_ignore(navigation.decision);
      }
      g_object_unref(navigation.decision);
      return;
    }
    if (!allowed || !view) return;
    if (navigation.fetchFirst) {
      startFetch(navigation.request);
      return;
    }
    approved.insert(navigation.request.url);
    load(navigation.request);
  }

  // The engine loads pages with GET only: a request with another method or a body is sent by
  // us, and the engine shows the answer as the page at the address that answered.
  void startFetch(URLRequest request) {
    if (!request.valueForHTTPHeaderField("User-Agent"))
      request.setValueForHTTPHeaderField(defaultUserAgent(), "User-Agent");
    quiet = false;
    failed = false;
    loadActive = true;
    fetchStartTold = true;
    if (auto listener = delegate()) listener->webViewDidStartLoad(owner);
    std::string url = request.url;
    std::weak_ptr<Life> weak = life;
    fetch = web::fetchFromNetwork(std::move(request), [weak, url](Result<web::FetchResult> result) {
      auto alive = weak.lock();
      if (!alive || !alive->alive) return;
      alive->engine->fetched(url, std::move(result));
    });
  }

  void fetched(const std::string& url, Result<web::FetchResult> result) {
    fetch.reset();
    if (!result.ok()) {
      fetchStartTold = false;
      Error error = result.error();
      error.userInfo[web::kURLErrorFailingURLKey] = url;
      error.userInfo[web::kURLErrorFailingURLStringKey] = url;
      fail(error);
      return;
    }
    const web::FetchResult& answer = result.value();
    std::string shown = answer.response.url.empty() ? url : answer.response.url;
    approved.insert(shown);
    fetchedPage = owner.request_;
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    const std::string& type = answer.response.mimeType;
    const std::string& encoding = answer.response.textEncodingName;
    webkit_web_view_load_bytes(view, bytes, type.empty() ? nullptr : type.c_str(),
                               encoding.empty() ? nullptr : encoding.c_str(), shown.c_str());
    g_bytes_unref(bytes);
  }

  // A newer load or a stop ends the fetch in flight; a newer load reports it cancelled.
  void endFetch(bool report) {
    if (!fetch) return;
    fetch->cancel();
    fetch.reset();
    fetchStartTold = false;
    if (!report) return;
    std::string url = owner.request_ ? owner.request_->url : std::string();
    fail(web::urlError(kURLErrorCancelled, "cancelled", url));
  }

  void load(const URLRequest& request) {
    trustCertificateForPage(request.url);
    // The engine loads pages with GET; a request's own headers go with it.
    WebKitURIRequest* engineRequest = webkit_uri_request_new(request.url.c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest)) {
      for (const auto& [name, value] : request.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_web_view_load_request(view, engineRequest);
    g_object_unref(engineRequest);
  }

  void dropPending() {
    for (Pending& navigation : pending) {
      if (navigation.decision) {
        webkit_policy_decision_ignore(navigation.decision);
        g_object_unref(navigation.decision);
      }
    }
    pending.clear();
    requested.clear();
    approved.clear();
  }

  // Loads.

  std::string currentURL() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, Engine* self) {
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->started();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        if (self->owner.request_) self->owner.request_->url = self->currentURL();
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (self->owner.request_) self->owner.request_->url = self->currentURL();
        // Frames of the document replaced start nothing more.
        self->frameSources.clear();
        // A page shown since the history was cleared: its forward pages are new ones.
        self->forwardForgotten = false;
        break;
      case WEBKIT_LOAD_FINISHED:
        self->finished();
        break;
    }
  }

  void started() {
    if (quiet && !decidedSinceStop) return;  // the stopped load, starting late
    quiet = false;
    failed = false;
    loadActive = true;
    std::string url = currentURL();
    if (!owner.request_ || owner.request_->url != url) owner.request_ = web::requestWithURL(url);
    startProbing();
    if (fetchStartTold) {  // the fetched answer being shown: its start was told already
      fetchStartTold = false;
      return;
    }
    fetchedPage.reset();
    if (auto listener = delegate()) listener->webViewDidStartLoad(owner);
  }

  void finished() {
    bool report = loadActive && !failed && !quiet;
    loadActive = false;
    if (!probeOutstanding) stopProbing();
    if (report) {
      if (auto listener = delegate()) listener->webViewDidFinishLoad(owner);
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                             Engine* self) {
    // A navigation the delegate refused, or a response shown as a download, is no failure; a
    // port the engine refuses to connect to (ports of other services, such as 1 or 25) is.
    if (error->domain == WEBKIT_POLICY_ERROR &&
        error->code != WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) {
      return TRUE;
    }
    self->fail(loadError(error, uri ? uri : self->currentURL()));
    return TRUE;
  }

  static gboolean loadFailedWithTLSErrors(WebKitWebView*, const char* uri, GTlsCertificate*,
                                          GTlsCertificateFlags, Engine* self) {
    self->fail(web::urlError(kURLErrorSecureConnectionFailed,
                             "An SSL error has occurred and a secure connection to the server "
                             "cannot be made.",
                             uri ? uri : ""));
    return TRUE;
  }

  void fail(const Error& error) {
    if (quiet || failed) return;
    failed = true;
    loadActive = false;
    if (auto listener = delegate()) listener->webViewDidFailLoadWithError(owner, error);
  }

  // The watch on the web process: while a page loads (or a script evaluation waits), a tiny
  // script is sent every so often; one left unanswered too long means the page never yields.

  void startProbing() {
    if (probeSource) return;
    probeSource = g_timeout_add(kProbeIntervalMs, probeTick, this);
  }

  void stopProbing() {
    if (probeSource) g_source_remove(probeSource);
    probeSource = 0;
  }

  static gboolean messageReceived(WebKitWebView*, WebKitUserMessage* message, Engine* self) {
    if (g_strcmp0(webkit_user_message_get_name(message), "kernwell-web-process") != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT32))
      self->webProcess = static_cast<int>(g_variant_get_uint32(parameters));
    return TRUE;
  }

  // How long the outstanding probe has gone unanswered, in seconds. When the page's web process
  // is known, this is the processor time it used meanwhile: a page that never yields uses all
  // it gets, while a web process that a busy machine merely starves or that waits for the
  // network uses little, and is not mistaken for one that never yields.
  double probeWait() const {
    if (std::optional<double> now = processorSeconds(webProcess); now && probeSentAtProcessor) {
      return *now - *probeSentAtProcessor;
    }
    return static_cast<double>(g_get_monotonic_time() - probeSentAt) / 1e6;
  }

  static gboolean probeTick(gpointer data) {
    auto* self = static_cast<Engine*>(data);
    if (!self->view) return G_SOURCE_REMOVE;
    if (self->probeOutstanding) {
      if (self->probeWait() >= unresponsiveWait) {
        self->probeSource = 0;
        self->endUnresponsivePage();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
    if (!self->loadActive) {
      self->probeSource = 0;
      return G_SOURCE_REMOVE;
    }
    self->probe();
    return G_SOURCE_CONTINUE;
  }

  void probe() {
    if (probeOutstanding || !view) return;
    probeOutstanding = true;
    probeSentAt = g_get_monotonic_time();
    probeSentAtProcessor = processorSeconds(webProcess);
    roundTrip("kernwell-probe", nullptr, [](Engine& engine) { engine.probeOutstanding = false; });
    startProbing();
  }

  void endUnresponsivePage() {
    if (!view || ending) return;
    ending = true;
    kw::log("web view: the page stopped responding and is ended: " + currentURL());
    webkit_web_view_terminate_web_process(view);
  }

  // Turns the main run loop until `answered()` holds, the page goes (ended, or the view
  // closed) or scriptWait seconds pass; answers whether `answered()` held. The watch runs
  // meanwhile. A page whose process kept running without answering for the whole wait is
  // ended then: the main thread does not wait on it again.
  bool waitForPage(const std::function<bool()>& answered) {
    probe();
    const auto started = std::chrono::steady_clock::now();
    const auto deadline =
        started + std::chrono::milliseconds(static_cast<int64_t>(scriptWait * 1000));
    std::weak_ptr<Life> weak = life;
    const uint64_t before = terminations;
    auto pageGone = [&] {
      auto alive = weak.lock();
      return !alive || !alive->alive || alive->engine->terminations != before;
    };
    RunLoop::main().spinUntil(
        [&] { return answered() || pageGone() || std::chrono::steady_clock::now() >= deadline; },
        Clock::TimePoint::max());
    if (answered()) return true;
    if (pageGone()) return false;
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (probeOutstanding && webProcess > 0 && probeWait() >= kBusyShareOfWait * waited) {
      endUnresponsivePage();
    }
    return false;
  }

  // The engine's own judgement goes by the clock alone, which a busy machine fools: it only
  // starts the watch, which decides.
  static void responsivenessChanged(WebKitWebView* view, GParamSpec*, Engine* self) {
    if (!webkit_web_view_get_is_web_process_responsive(view)) self->probe();
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                Engine* self) {
    bool unresponsive = self->ending;
    self->ending = false;
    self->probeOutstanding = false;
    self->webProcess = 0;  // the next process tells its own
    ++self->terminations;
    self->stopProbing();
    self->quiet = false;
    self->failed = false;
    std::string url = self->currentURL();
    Error error = unresponsive
                      ? web::urlError(kURLErrorTimedOut, "The page stopped responding.", url)
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                      ? web::urlError(kURLErrorUnknown, "The page used too much memory.", url)
                      : web::urlError(kURLErrorUnknown, "The page's web process ended.", url);
    self->fail(error);
  }
};

UIWebView::UIWebView(CGRect frame) : UIView(frame) {
  scrollView_ = std::make_shared<UIScrollView>(CGRect{CGPointZero, frame.size});
  scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                   UIViewAutoresizingFlexibleHeight);
  addSubview(scrollView_);
  engine_ = std::make_unique<Engine>(*this);
}

UIWebView::~UIWebView() = default;

UIWebView::Engine& UIWebView::engine() {
  engine_->available();
  return *engine_;
}

int UIWebView::webProcessIdentifier() const {
  return engine_->webProcess;
}

void UIWebView::setUsesOwnWebProcess(bool own) {
  if (own == ownWebProcess_) return;
  ownWebProcess_ = own;
  // The engine's view is bound to its process for life: the next load makes a new one.
  if (engine_->view) engine_ = std::make_unique<Engine>(*this);
}

double UIWebView::scriptTimeout() {
  return scriptWait;
}
double UIWebView::unresponsiveTimeout() {
  return unresponsiveWait;
}
void UIWebView::setTimeoutsForTesting(double script, double unresponsive) {
  scriptWait = script;
  unresponsiveWait = unresponsive;
}

namespace {

// Reports a load that could not start as a failed load, on the main run loop's next pass.
void failLater(UIWebView& view, Error error) {
  std::weak_ptr<UIWebView> weak = view.sharedAs<UIWebView>();
  RunLoop::main().perform([weak, error = std::move(error)] {
    auto strong = weak.lock();
    if (!strong) return;
    if (auto delegate = strong->delegate()) delegate->webViewDidFailLoadWithError(*strong, error);
  });
}

// A load that could not start because there is no engine.
void failWithoutEngine(UIWebView& view, const std::string& url) {
  failLater(view, web::urlError(kURLErrorUnknown,
                                "Web pages cannot be shown: " + web::WebEngine::unavailableReason(),
                                url));
}

// Ports of other services that the engine never connects to (the "bad ports" of browsers). It
// shows an empty page for them and reports no failure, so the view refuses them itself.
bool isRestrictedPort(std::string_view url) {
  static constexpr uint16_t kRestricted[] = {
      1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
      42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
      111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
      465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
      587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 5060,
      5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6697, 10080};
  auto parts = parseURL(url);
  if (!parts || !parts->port) return false;
  const std::string scheme = ascii::lowercased(parts->scheme);
  if (scheme != "http" && scheme != "https") return false;
  return std::find(std::begin(kRestricted), std::end(kRestricted), *parts->port) !=
         std::end(kRestricted);
}

}  // namespace

void UIWebView::loadRequest(URLRequest request) {
  Engine& e = engine();
  if (!e.view) {
    failWithoutEngine(*this, request.url);
    return;
  }
  e.endFetch(true);
  if (isRestrictedPort(request.url)) {
    stopLoading();
    request_ = request;
    failLater(*this, web::urlError(kURLErrorCannotConnectToHost,
                                   "Not allowed to use restricted network port", request.url));
    return;
  }
  if (ascii::uppercased(request.method) != "GET" || request.body) {
    // Ends the engine's load in flight as a newer load would, then asks the delegate.
    if (e.loadActive) webkit_web_view_stop_loading(e.view);
    request_ = request;
    Engine::Pending navigation;
    navigation.request = std::move(request);
    navigation.request.mainDocumentURL = navigation.request.url;
    navigation.fetchFirst = true;
    e.pending.push_back(std::move(navigation));
    e.scheduleDrain();
    return;
  }
  request_ = request;
  e.requested.push_back(request);
  e.load(request);
}

void UIWebView::loadHTMLString(std::string html, std::string baseURL) {
  loadData(std::move(html), "text/html", "UTF-8", std::move(baseURL));
}

void UIWebView::loadData(std::string data, std::string mimeType, std::string textEncodingName,
                         std::string baseURL) {
  Engine& e = engine();
  std::string url = baseURL.empty() ? "about:blank" : baseURL;
  if (!e.view) {
    failWithoutEngine(*this, url);
    return;
  }
  e.endFetch(true);
  trustCertificateForPage(url);
  request_ = web::requestWithURL(url);
  e.requested.push_back(web::requestWithURL(url));
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  webkit_web_view_load_bytes(e.view, bytes, mimeType.empty() ? "text/html" : mimeType.c_str(),
                             textEncodingName.empty() ? "UTF-8" : textEncodingName.c_str(),
                             baseURL.empty() ? nullptr : baseURL.c_str());
  g_bytes_unref(bytes);
}

bool UIWebView::isLoading() const {
  const Engine& e = *engine_;
  if (!e.view) return false;
  if (!e.pending.empty() || e.loadActive) return true;
  // The engine still winds down a stopped load for a moment; for the view it has ended.
  return !(e.quiet && !e.decidedSinceStop) && webkit_web_view_is_loading(e.view);
}

namespace {

guint listLength(GList* list) {
  const guint length = g_list_length(list);
  g_list_free(list);
  return length;
}

}  // namespace

bool UIWebView::canGoBack() const {
  if (!engine_->view) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(engine_->view);
  return listLength(webkit_back_forward_list_get_back_list(list)) > engine_->historyFloor;
}

bool UIWebView::canGoForward() const {
  if (!engine_->view) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(engine_->view);
  if (listLength(webkit_back_forward_list_get_forward_list(list)) == 0) return false;
  // The forward pages of the item shown when the history was cleared are forgotten.
  return !engine_->forwardForgotten;
}

void UIWebView::clearHistory() {
  Engine& e = engine();
  if (!e.view) return;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(e.view);
  e.historyFloor = listLength(webkit_back_forward_list_get_back_list(list));
  e.forwardForgotten = true;
}

void UIWebView::goBack() {
  if (canGoBack()) webkit_web_view_go_back(engine_->view);
}

void UIWebView::goForward() {
  if (canGoForward()) webkit_web_view_go_forward(engine_->view);
}

void UIWebView::reload() {
  Engine& e = *engine_;
  if (!e.view || !request_) return;
  if (e.fetchedPage) {
    // The page is the answer to a request the engine cannot send: it is sent again.
    Engine::Pending navigation;
    navigation.request = *e.fetchedPage;
    navigation.type = UIWebViewNavigationTypeFormResubmitted;
    navigation.fetchFirst = true;
    e.pending.push_back(std::move(navigation));
    e.scheduleDrain();
    return;
  }
  webkit_web_view_reload(e.view);
}

void UIWebView::stopLoading() {
  Engine& e = *engine_;
  if (!e.view) return;
  e.endFetch(false);
  e.dropPending();
  e.quiet = true;
  e.decidedSinceStop = false;
  e.loadActive = false;
  webkit_web_view_stop_loading(e.view);
}

void UIWebView::setMediaPlaybackRequiresUserAction(bool v) {
  mediaPlaybackRequiresUserAction_ = v;
  if (engine_->view) {
    webkit_settings_set_media_playback_requires_user_gesture(
        webkit_web_view_get_settings(engine_->view), v ? TRUE : FALSE);
  }
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
  Engine& e = engine();
  if (!e.view) return {};
  struct Answer {
    bool done = false;
    std::string text;
  };
  auto answer = std::make_shared<Answer>();
  auto* keep = new std::shared_ptr<Answer>(answer);
  std::string source(script);
  webkit_web_view_evaluate_javascript(
      e.view, source.data(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        Answer& out = **held;
        if (value) {
          keepScriptContext(value);
          if (jsc_value_is_string(value) || jsc_value_is_number(value) ||
              jsc_value_is_boolean(value)) {
            char* text = jsc_value_to_string(value);
            out.text = text ? text : "";
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        out.done = true;  // a late answer lands here unseen
      },
      keep);
  if (!e.waitForPage([&] { return answer->done; })) return {};
  return answer->text;
}

std::string UIWebView::title() const {
  // The engine's own title property trails the page by a load; the document knows.
  if (!engine_->view) return {};
  return const_cast<UIWebView*>(this)->stringByEvaluatingJavaScriptFromString("document.title");
}

std::string UIWebView::visibleText() {
  return stringByEvaluatingJavaScriptFromString(web::scripts::kVisibleText);
}

bool UIWebView::tapElementWithId(std::string_view id) {
  std::string rect =
      stringByEvaluatingJavaScriptFromString(scriptCall(web::scripts::kElementCenter, id));
  nlohmann::json point = nlohmann::json::parse(rect, nullptr, false);
  if (!point.is_object() || !point["x"].is_number() || !point["y"].is_number()) return false;
  return tapAtPoint({point["x"].get<double>(), point["y"].get<double>()});
}

std::string UIWebView::defaultUserAgent() {
  return webViewUserAgent(DeviceProfile::current());
}

std::string UIWebView::textDescription() const {
  std::string name = title();
  std::string url = engine_->currentURL();
  if (url.empty() && request_) url = request_->url;
  if (name.empty()) return url == "about:blank" ? std::string() : url;
  return name + " (" + url + ")";
}

namespace {

GdkEvent* eventFor(GtkWidget* widget, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.button = 1;
      break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_END:
      event->touch.window = GDK_WINDOW(g_object_ref(window));
      event->touch.send_event = TRUE;
      event->touch.time = GDK_CURRENT_TIME;
      // One finger: the same sequence from beginning to end.
      event->touch.sequence = reinterpret_cast<GdkEventSequence*>(GINT_TO_POINTER(1));
      break;
    default:
      break;
  }
  return event;
}

void sendEvent(GtkWidget* widget, GdkEventType type, CGPoint point) {
  GdkEvent* event = eventFor(widget, type);
  if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
    event->button.x = event->button.x_root = point.x;
    event->button.y = event->button.y_root = point.y;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  } else {
    event->touch.x = event->touch.x_root = point.x;
    event->touch.y = event->touch.y_root = point.y;
  }
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

}  // namespace

bool UIWebView::tapAtPoint(CGPoint point) {
  Engine& e = engine();
  if (!e.view || !gtk_widget_get_realized(GTK_WIDGET(e.view))) return false;
  GtkWidget* widget = GTK_WIDGET(e.view);
  // The engine turns a touch the page does not cancel into mousedown, mouseup and click, as
  // a phone's browser does.
  sendEvent(widget, GDK_TOUCH_BEGIN, point);
  sendEvent(widget, GDK_TOUCH_END, point);
  return true;
}

std::shared_ptr<UIView> UIWebView::hitTest(CGPoint point, const UIEvent* event) {
  // The page takes the touches, not the scroll view over it.
  if (isHidden() || alpha() < 0.01 || !isUserInteractionEnabled() || !pointInside(point, event))
    return nullptr;
  return sharedAs<UIView>();
}

void UIWebView::touchesBegan(const UITouchSet&, const UIEvent&) {}
void UIWebView::touchesMoved(const UITouchSet&, const UIEvent&) {}
void UIWebView::touchesCancelled(const UITouchSet&, const UIEvent&) {}

void UIWebView::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  if (touches.empty()) return;
  tapAtPoint(touches.front()->locationInView(this));
}

RGBABitmap UIWebView::drawBitmap() {
  auto size = [](double points) {
    return points > 0 ? static_cast<size_t>(std::lround(points)) : size_t{0};
  };
  RGBABitmap bitmap(size(bounds().size.width), size(bounds().size.height));
  if (backgroundColor()) bitmap.fill(*backgroundColor());
  Engine& e = *engine_;
  if (!e.view || bitmap.pixels.empty() || !request_) return bitmap;
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      e.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
        GError* error = nullptr;
        (*held)->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (error) g_error_free(error);
        (*held)->done = true;
        // A late picture is dropped by whoever holds the last reference.
        if (held->use_count() == 1 && (*held)->surface) cairo_surface_destroy((*held)->surface);
      },
      new std::shared_ptr<Shot>(shot));
  if (!e.waitForPage([&] { return shot->done; }) || !shot->surface) return bitmap;
  cairo_surface_t* surface = shot->surface;
  shot->surface = nullptr;
  cairo_surface_flush(surface);
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    size_t width = std::min<size_t>(bitmap.width, cairo_image_surface_get_width(surface));
    size_t height = std::min<size_t>(bitmap.height, cairo_image_surface_get_height(surface));
    for (size_t y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (size_t x = 0; x < width; ++x) {
        uint32_t argb = row[x];
        uint8_t a = argb >> 24;
        uint8_t* out = &bitmap.pixels[(y * bitmap.width + x) * 4];
        // Cairo keeps colours premultiplied by alpha; the bitmap does not.
        auto straight = [a](uint32_t c) {
          return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        out[0] = straight((argb >> 16) & 0xFF);
        out[1] = straight((argb >> 8) & 0xFF);
        out[2] = straight(argb & 0xFF);
        out[3] = a;
      }
    }
  }
  cairo_surface_destroy(surface);
  return bitmap;
}

std::vector<std::string> UIWebView::textBody() const {
  if (!engine_->view || !request_) return {};
  std::string text = const_cast<UIWebView*>(this)->visibleText();
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    if (paragraph.find_first_not_of(" \t\r") != std::string::npos)
      paragraphs.push_back(std::move(paragraph));
    start = end + 1;
  }
  return paragraphs;
}

void UIWebView::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  if (engine_) engine_->resize();
}

void UIWebView::setHidden(bool hidden) {
  UIView::setHidden(hidden);
  if (!engine_ || !engine_->window) return;
  if (hidden) {
    gtk_widget_hide(engine_->window);
  } else {
    gtk_widget_show(engine_->window);
  }
}

void UIWebView::setBackgroundColor(std::optional<UIColor> color) {
  UIView::setBackgroundColor(color);
  if (engine_) engine_->updateBackground();
}

}  // namespace kw
