#include "platform/web/engine/WebKitViewEngine.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/runloop/RunLoop.h"
#include "platform/text/Ascii.h"
#include "platform/text/URL.h"
#include "platform/web/engine/WebEngine.h"

namespace kw::web {

namespace {

GdkRGBA gdkColor(const std::optional<UIColor>& color) {
  if (!color) return GdkRGBA{1, 1, 1, 1};
  return GdkRGBA{color->red(), color->green(), color->blue(), color->alpha()};
}

// What a page asks of a person besides its script dialogs: no one here sees it, and the
// engine's default answers wait for one (a print dialog runs modally on the main thread, and
// holds the whole program). Each is declined at once, as by a person who says no: nothing is
// printed, no file or colour is chosen, no permission is given and no credential sent.

// Handled, so the engine does nothing more: no print dialog, no notification shown.
template <typename Request>
gboolean declineSilently(WebKitWebView*, Request*, gpointer) {
  return TRUE;
}
// Answered at once with `answer`, the request's cancel or deny.
template <typename Request, void (*answer)(Request*)>
gboolean decline(WebKitWebView*, Request* request, gpointer) {
  answer(request);
  return TRUE;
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
        code = kURLErrorFileDoesNotExist;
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
  return urlError(code, error->message ? error->message : "the load failed", url);
}

// The certificate authority the process's URL connections trust beyond the system's (a test
// server's own certificate) is trusted by the engine too, for the host of an https page
// about to load, so the engine and our connections agree on which servers are genuine.
void trustCertificateForPage(const std::string& url) {
  if (urlScheme(url) != "https") return;
  const std::string file = URLConnection::trustedCertificateFile();
  WebEngine* engine = WebEngine::shared();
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

// Reports a load that could not start as a failed load, on the main run loop's next pass.
void failLater(UIWebView& view, Error error) {
  std::weak_ptr<UIWebView> weak = view.sharedAs<UIWebView>();
  RunLoop::main().perform([weak, error = std::move(error)] {
    auto strong = weak.lock();
    if (!strong) return;
    if (auto delegate = strong->delegate()) delegate->webViewDidFailLoadWithError(*strong, error);
  });
}

// A load that could not start because there is no engine, or no more of it.
void failWithoutEngine(UIWebView& view, const std::string& url) {
  const WebEngine* engine = WebEngine::shared();
  const std::string why = engine && engine->endingWebProcesses() ? "the program is ending"
                                                                 : WebEngine::unavailableReason();
  failLater(view, urlError(kURLErrorUnknown, "Web pages cannot be shown: " + why, url));
}

// Whether the program has ended the engine's web processes; only asked once the engine was
// made (a page exists), so that asking never makes it.
bool engineEnded() {
  const WebEngine* engine = WebEngine::shared();
  return engine && engine->endingWebProcesses();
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

guint listLength(GList* list) {
  const guint length = g_list_length(list);
  g_list_free(list);
  return length;
}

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

std::unique_ptr<ViewEngine> makeViewEngine(UIWebView& owner) {
  return std::make_unique<WebKitViewEngine>(owner);
}

WebKitViewEngine::WebKitViewEngine(UIWebView& view) : owner(view) {
  life->engine = this;
}

WebKitViewEngine::~WebKitViewEngine() {
  close();
}

void WebKitViewEngine::loadRequest(URLRequest request) {
  if (!available()) {
    failWithoutEngine(owner, request.url);
    return;
  }
  endFetch(true);
  if (isRestrictedPort(request.url)) {
    stopLoading();
    shownRequest() = request;
    failLater(owner, urlError(kURLErrorCannotConnectToHost,
                              "Not allowed to use restricted network port", request.url));
    return;
  }
  if (ascii::uppercased(request.method) != "GET" || request.body) {
    // Ends the engine's load in flight as a newer load would, then asks the delegate.
    if (loadActive) webkit_web_view_stop_loading(view);
    shownRequest() = request;
    Pending navigation;
    navigation.request = std::move(request);
    navigation.request.mainDocumentURL = navigation.request.url;
    navigation.fetchFirst = true;
    queue(std::move(navigation));
    return;
  }
  ApplicationLoad app;
  app.url = request.url;
  app.request = std::move(request);
  sendApplicationLoad(app);
  applicationLoad = std::move(app);
  reloadedAfterEnding = false;
}

void WebKitViewEngine::loadData(std::string data, std::string mimeType,
                                std::string textEncodingName, std::string baseURL) {
  std::string url = baseURL.empty() ? "about:blank" : baseURL;
  if (!available()) {
    failWithoutEngine(owner, url);
    return;
  }
  endFetch(true);
  ApplicationLoad app;
  app.url = url;
  app.request = requestWithURL(url);
  app.data = std::move(data);
  app.mimeType = mimeType.empty() ? "text/html" : std::move(mimeType);
  app.textEncodingName = textEncodingName.empty() ? "UTF-8" : std::move(textEncodingName);
  app.baseURL = baseURL.empty() ? WebEngine::kBlankPageURL : std::move(baseURL);
  sendApplicationLoad(app);
  applicationLoad = std::move(app);
  reloadedAfterEnding = false;
}

// Gives the application's load to the engine. One the delegate has allowed already goes
// ahead unasked. The watch starts with it: a page that spins never takes the load up, and is
// ended.
void WebKitViewEngine::sendApplicationLoad(const ApplicationLoad& app) {
  trustCertificateForPage(app.url);
  shownRequest() = app.request;
  if (app.allowed) {
    approved.insert(app.url);
  } else {
    requested.push_back(app.request);
  }
  if (!app.data) {
    load(app.request);
  } else if (app.data->empty()) {
    // The engine takes no empty data; nothing shown is an empty document whatever its type.
    webkit_web_view_load_html(view, "", app.baseURL.c_str());
  } else {
    GBytes* bytes = g_bytes_new(app.data->data(), app.data->size());
    webkit_web_view_load_bytes(view, bytes, app.mimeType.c_str(), app.textEncodingName.c_str(),
                               app.baseURL.c_str());
    g_bytes_unref(bytes);
  }
  probe();
}

// On the loop's next turn, not inside the engine's signal: the page is closed on the way.
void WebKitViewEngine::loadInFreshPageSoon() {
  loadMoving = true;
  RunLoop::main().perform([weak = std::weak_ptr<Life>(life)] {
    auto alive = weak.lock();
    if (!alive || !alive->alive || !alive->engine->applicationLoad) return;
    alive->engine->loadInFreshPage(*alive->engine->applicationLoad);
  });
}

void WebKitViewEngine::loadInFreshPage(ApplicationLoad app) {
  forgetPage();
  if (!available()) {
    failWithoutEngine(owner, app.url);
    return;
  }
  sendApplicationLoad(app);
  applicationLoad = std::move(app);
}

// Closes the page and forgets all that was of it; callbacks still to come from it find it gone.
void WebKitViewEngine::forgetPage() {
  close();
  life = std::make_shared<Life>();
  life->engine = this;
  frameSources.clear();
  fetchStartTold = false;
  fetchedPage.reset();
  flushesSent = flushesDone = 0;
  drainScheduled = false;
  requested.clear();
  approved.clear();
  stoppedLoads.clear();
  stopTripsSent = stopTripsDone = 0;
  quiet = decidedSinceStop = failed = loadActive = loadMoving = false;
  probeOutstanding = false;
  probeSentAt = 0;
  webProcess = 0;
  probeSentAtProcessor.reset();
  ending = false;
  silent = false;
  answered = false;
  historyFloor = 0;
  forwardForgotten = false;
  applicationLoad.reset();
  shownLoad.reset();
}

bool WebKitViewEngine::isLoading() const {
  if (!view) return false;
  if (!pending.empty() || loadActive) return true;
  // The engine still winds down a stopped load for a moment; for the view it has ended.
  return !(quiet && !decidedSinceStop) && webkit_web_view_is_loading(view);
}

bool WebKitViewEngine::canGoBack() const {
  if (!view) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  return listLength(webkit_back_forward_list_get_back_list(list)) > historyFloor;
}

bool WebKitViewEngine::canGoForward() const {
  if (!view) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  if (listLength(webkit_back_forward_list_get_forward_list(list)) == 0) return false;
  // The forward pages of the item shown when the history was cleared are forgotten.
  return !forwardForgotten;
}

void WebKitViewEngine::clearHistory() {
  if (!available()) return;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  historyFloor = listLength(webkit_back_forward_list_get_back_list(list));
  forwardForgotten = true;
}

void WebKitViewEngine::goBack() {
  if (canGoBack() && !engineEnded()) webkit_web_view_go_back(view);
}

void WebKitViewEngine::goForward() {
  if (canGoForward() && !engineEnded()) webkit_web_view_go_forward(view);
}

void WebKitViewEngine::reload() {
  if (!view || !shownRequest() || engineEnded()) return;
  if (fetchedPage) {
    // The page is the answer to a request the engine cannot send: it is sent again.
    Pending navigation;
    navigation.request = *fetchedPage;
    navigation.type = UIWebViewNavigationTypeFormResubmitted;
    navigation.fetchFirst = true;
    queue(std::move(navigation));
    return;
  }
  webkit_web_view_reload(view);
}

void WebKitViewEngine::stopLoading() {
  if (!view) return;
  endFetch(false);
  quiet = true;
  decidedSinceStop = false;
  loadActive = false;
  webkit_web_view_stop_loading(view);
  applicationLoad.reset();
  forgetUnaskedLoads();
  dropPending();
}

bool WebKitViewEngine::tapAtPoint(CGPoint point) {
  if (!available() || !gtk_widget_get_realized(GTK_WIDGET(view))) return false;
  GtkWidget* widget = GTK_WIDGET(view);
  // The engine turns a touch the page does not cancel into mousedown, mouseup and click, as
  // a phone's browser does.
  sendEvent(widget, GDK_TOUCH_BEGIN, point);
  sendEvent(widget, GDK_TOUCH_END, point);
  return true;
}

void WebKitViewEngine::setHidden(bool hidden) {
  if (!window) return;
  if (hidden) {
    gtk_widget_hide(window);
  } else {
    gtk_widget_show(window);
  }
}

void WebKitViewEngine::setMediaPlaybackRequiresUserAction(bool required) {
  if (!view) return;
  webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(view),
                                                           required ? TRUE : FALSE);
}

bool WebKitViewEngine::available() {
  WebEngine* engine = WebEngine::shared();
  // Once the program has ended the engine's web processes, a page would start one again.
  if (!engine || engine->endingWebProcesses()) return false;
  if (view) return true;
  content = webkit_user_content_manager_new();
  watchFrames();
  view = engine->makeWebView(content, owner.webProcessGroup(), owner.usesOwnWebProcess());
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

void WebKitViewEngine::configure() {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_user_agent(settings, UIWebView::defaultUserAgent().c_str());
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Scripts may open windows; each window.open is offered to the delegate.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(
      settings, owner.mediaPlaybackRequiresUserAction() ? TRUE : FALSE);
}

void WebKitViewEngine::connectSignals() {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(view, "create", G_CALLBACK(createWindow), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(loadFailedWithTLSErrors), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(processTerminated), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(responsivenessChanged),
                   this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(messageReceived), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(answerScriptDialog), this);
  g_signal_connect(view, "print", G_CALLBACK(declineSilently<WebKitPrintOperation>), this);
  g_signal_connect(
      view, "run-file-chooser",
      G_CALLBACK((decline<WebKitFileChooserRequest, webkit_file_chooser_request_cancel>)), this);
  g_signal_connect(
      view, "run-color-chooser",
      G_CALLBACK((decline<WebKitColorChooserRequest, webkit_color_chooser_request_cancel>)), this);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK((decline<WebKitPermissionRequest, webkit_permission_request_deny>)),
                   this);
  g_signal_connect(
      view, "authenticate",
      G_CALLBACK((decline<WebKitAuthenticationRequest, webkit_authentication_request_cancel>)),
      this);
  g_signal_connect(view, "show-notification", G_CALLBACK(declineSilently<WebKitNotification>),
                   this);
}

void WebKitViewEngine::close() {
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
  if (WebEngine* engine = WebEngine::shared()) engine->forgetWebView(view);
  gtk_widget_destroy(window);  // takes the engine's view with it
  g_object_unref(view);
  view = nullptr;
  window = nullptr;
}

void WebKitViewEngine::resize() {
  if (!view) return;
  CGSize size = owner.bounds().size;
  int width = std::max(1, static_cast<int>(std::lround(size.width)));
  int height = std::max(1, static_cast<int>(std::lround(size.height)));
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_window_resize(GTK_WINDOW(window), width, height);
  GtkAllocation allocation{0, 0, width, height};
  gtk_widget_size_allocate(window, &allocation);
}

void WebKitViewEngine::updateBackground() {
  if (!view) return;
  GdkRGBA color = gdkColor(owner.backgroundColor());
  webkit_web_view_set_background_color(view, &color);
}

void WebKitViewEngine::load(const URLRequest& request) {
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

std::string WebKitViewEngine::currentURL() const {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? WebEngine::pageAddress(uri) : "";
}

void WebKitViewEngine::loadChanged(WebKitWebView*, WebKitLoadEvent event, WebKitViewEngine* self) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->started();
      break;
    case WEBKIT_LOAD_REDIRECTED:
      if (self->shownRequest()) self->shownRequest()->url = self->currentURL();
      break;
    case WEBKIT_LOAD_COMMITTED:
      // The web process runs the page: it is drawn from now on.
      self->answered = true;
      if (self->shownRequest()) self->shownRequest()->url = self->currentURL();
      self->keepShownLoad();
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

// At a commit: the load that shows the page now, as it would be given again. The application's
// load, once allowed, is the only one to commit until the next.
void WebKitViewEngine::keepShownLoad() {
  if (applicationLoad && applicationLoad->allowed) {
    shownLoad = std::move(*applicationLoad);
    applicationLoad.reset();
    return;
  }
  if (fetchedPage || !shownRequest()) {
    shownLoad.reset();
    return;
  }
  ApplicationLoad shown;
  shown.url = currentURL();
  shown.request = *shownRequest();
  shown.allowed = true;
  shownLoad = std::move(shown);
}

void WebKitViewEngine::started() {
  if (quiet && !decidedSinceStop) return;  // the stopped load, starting late
  quiet = false;
  failed = false;
  loadActive = true;
  std::string url = currentURL();
  if (!shownRequest() || shownRequest()->url != url) shownRequest() = requestWithURL(url);
  startProbing();
  if (fetchStartTold) {  // the fetched answer being shown: its start was told already
    fetchStartTold = false;
    return;
  }
  fetchedPage.reset();
  if (auto listener = delegate()) listener->webViewDidStartLoad(owner);
}

void WebKitViewEngine::finished() {
  bool report = loadActive && !failed && !quiet;
  loadActive = false;
  if (report) {
    if (auto listener = delegate()) listener->webViewDidFinishLoad(owner);
  }
}

gboolean WebKitViewEngine::loadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                      GError* error, WebKitViewEngine* self) {
  // A navigation the delegate refused, or a response shown as a download, is no failure; a
  // port the engine refuses to connect to (ports of other services, such as 1 or 25) is.
  if (error->domain == WEBKIT_POLICY_ERROR &&
      error->code != WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) {
    return TRUE;
  }
  const std::string url = uri ? WebEngine::pageAddress(uri) : self->currentURL();
  // The engine may cancel the application's allowed load for a navigation of the page's own
  // before it asks about that navigation: the load was overtaken, and goes on in a fresh page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      self->applicationLoad && self->applicationLoad->url == url) {
    self->moveOvertakenApplicationLoad();
  }
  self->fail(loadError(error, url));
  return TRUE;
}

gboolean WebKitViewEngine::loadFailedWithTLSErrors(WebKitWebView*, const char* uri,
                                                   GTlsCertificate*, GTlsCertificateFlags,
                                                   WebKitViewEngine* self) {
  self->fail(urlError(kURLErrorSecureConnectionFailed,
                      "An SSL error has occurred and a secure connection to the server "
                      "cannot be made.",
                      uri ? uri : ""));
  return TRUE;
}

void WebKitViewEngine::fail(const Error& error) {
  if (quiet || failed) return;
  // A load's own failure ends it; a cancelled one was replaced by a newer load.
  if (error.code != kURLErrorCancelled) applicationLoad.reset();
  failed = true;
  loadActive = false;
  // A page being ended, or left for a fresh one, cancels its load: the watch or the fresh
  // page tells how the application's load ends, and this page tells nothing more of it.
  if ((loadMoving || ending) && error.code == kURLErrorCancelled) return;
  if (auto listener = delegate()) listener->webViewDidFailLoadWithError(owner, error);
}

// No one sees a page's dialogs, and the engine's own would keep the page waiting for good: each
// is answered at once, as by a user who dismisses it. An alert closes, a confirmation and a
// prompt are cancelled (false, null), and a page asking before it is left is left.
gboolean WebKitViewEngine::answerScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                              WebKitViewEngine*) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      break;  // a prompt left without text answers null
  }
  return TRUE;
}

}  // namespace kw::web
